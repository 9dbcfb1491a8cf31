// The collector's side of JetStream: a durable pull consumer with explicit
// acknowledgements on a stream and subject filter, fetched in bounded
// batches (the collector asks for one batch ahead of the one it stores, so
// the server never sends more than two batches beyond what was
// acknowledged: that is the flow control). RAII: the subscription goes
// before the link.
//
// The consumer is made when missing and kept on the server: its acknowledged
// floor is where the next run, or a collector after a kill, goes on. One
// found with messages delivered and not acknowledged is made again from that
// floor, so that they come again first and in order (not after the ack wait,
// behind newer ones). Messages not acknowledged within kAckWaitNs are sent
// again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "collect/collect_options.h"
#include "collect/shipped_message.h"
#include "ship/nats_link.h"

namespace lgvcli::collect {

inline constexpr int64_t kAckWaitNs = 30'000'000'000;  // 30 s
inline constexpr int kMaxAckPending = 20000;
// How long a pull request lives on the server at most.
inline constexpr int64_t kRequestExpiryMs = 250;

// The headers and body of a message as it came (views into it, valid while
// it lives).
RawMessage RawOf(natsMsg* msg);

// The messages of one fetch, in the order they came; they are destroyed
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

class PullConsumer {
 public:
  PullConsumer() = default;
  ~PullConsumer();
  PullConsumer(const PullConsumer&) = delete;
  PullConsumer& operator=(const PullConsumer&) = delete;

  // Connects, finds or makes the durable consumer, and subscribes.
  // *definite: trying again will not help (a configuration refused, a
  // consumer of that name with another filter).
  [[nodiscard]] bool Open(const CollectOptions& o, bool* definite, std::string* error);

  // Up to max messages (never more), asked for with one pull request that
  // the server ends after at most waitMs (kRequestExpiryMs at most). True
  // with an empty batch when none came; false with *error when the link
  // failed. Not called by two threads at once.
  [[nodiscard]] bool Fetch(int max, int64_t waitMs, FetchedBatch* out, std::string* error);

  // Acknowledges a message (sent at once, not waited for).
  [[nodiscard]] bool Ack(natsMsg* msg, std::string* error);
  // Waits until what was sent (the acknowledgements) reached the server.
  [[nodiscard]] bool FlushAcks(std::string* error);

  // True when the consumer has nothing left to deliver and nothing waiting
  // for an acknowledgement.
  [[nodiscard]] bool Drained(bool* drained, std::string* error);

 private:
  // Reads what came for one pull request into out, up to max; true when
  // the request is over (its batch full, or the server's end for it).
  [[nodiscard]] bool TakeReplies(const std::string& reply, int max, int64_t deadline, FetchedBatch* out, natsStatus* s);

  std::unique_ptr<NatsLink> link_;
  // The pulled messages come on a plain subscription to inbox_.*, each
  // request with a reply subject of its own (inbox_.N), and are counted
  // here: the library's own fetch (3.4) can take more messages than the
  // batch it made room for when replies to an earlier request are still
  // queued, and write past its array.
  natsSubscription* sub_ = nullptr;
  std::string inbox_;
  std::string next_;       // the consumer's next-messages subject
  uint64_t requests_ = 0;  // pull requests sent (Fetch's thread only)
  std::string stream_;
  std::string durable_;
};

}  // namespace lgvcli::collect
