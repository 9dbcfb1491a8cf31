// Pulling from a JetStream pull consumer by its subjects only: a pull
// request published to the consumer's next-messages subject, and its
// replies taken into a batch of our own. Used by `ship --consume` and by
// the collector; each makes (and keeps or deletes) its consumer itself.
//
// Why not the client library's pull subscription and fetch: the library
// (3.4) sizes its message array by the batch and can take more messages
// than that when replies to an earlier request are still queued (a fetch
// that stopped waiting while the server still sent), writing past the
// array. Here every request has a reply subject of its own (<inbox>.N, all
// on one subscription to <inbox>.*) and a batch never holds more than was
// asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nats/nats.h>

namespace lgvcli {

// The messages of one pull, in the order they came; they are destroyed
// with it.
class FetchedBatch {
 public:
  FetchedBatch() = default;
  ~FetchedBatch() {
    for (natsMsg* m : msgs_) natsMsg_Destroy(m);
  }
  FetchedBatch(const FetchedBatch&) = delete;
  FetchedBatch& operator=(const FetchedBatch&) = delete;
  int size() const { return int(msgs_.size()); }
  natsMsg* at(int i) const { return msgs_[size_t(i)]; }
  // Takes msg over.
  void Add(natsMsg* msg) { msgs_.push_back(msg); }

 private:
  std::vector<natsMsg*> msgs_;
};

class PullRequests {
 public:
  PullRequests() = default;
  // Unsubscribes the inbox; the consumer is left as it is.
  ~PullRequests();
  PullRequests(const PullRequests&) = delete;
  PullRequests& operator=(const PullRequests&) = delete;

  // Subscribes to a new inbox on nc (which must outlive this) for the
  // replies to pulls from consumer of stream. Called once, before Pull.
  [[nodiscard]] natsStatus Open(natsConnection* nc, const std::string& stream, const std::string& consumer);

  // Sends one pull request for up to max messages, which the server ends
  // after expiresMs (at least 1 ms), and adds its replies to out: never more
  // than max. Returns when the batch is full, at the server's end of this
  // request (status 404, 408 or 409), or graceMs after the expiry in case
  // that end got lost. Heartbeats (status 100) and the ends of earlier
  // requests are passed over; stream messages that answer an earlier
  // request are taken in the order they came, since the server serves
  // requests in order. NATS_OK also when none came; otherwise the link's
  // failure. Not called by two threads at once.
  [[nodiscard]] natsStatus Pull(int max, int64_t expiresMs, int64_t graceMs, FetchedBatch* out);

 private:
  // Reads what came for the request with this reply subject into out, up
  // to max, until deadline (nats_Now's milliseconds).
  [[nodiscard]] natsStatus TakeReplies(const std::string& reply, int max, int64_t deadline, FetchedBatch* out);

  natsConnection* nc_ = nullptr;
  natsSubscription* sub_ = nullptr;
  std::string inbox_;
  std::string next_;       // the consumer's next-messages subject
  uint64_t requests_ = 0;  // pull requests sent (Pull's thread only)
};

}  // namespace lgvcli
