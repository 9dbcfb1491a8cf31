// One connection to a NATS server with its JetStream context, for a
// shipper or a consumer. RAII: the destructor destroys the context, then
// the connection, then the options, in that order.
//
// Nothing here prints or returns credentials: errors name the server with
// any user and password taken out of its URL.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nats/nats.h>

#include "acked_prefix.h"
#include "server_list.h"
#include "ship_format.h"
#include "ship_options.h"

namespace lgvcli {

class NatsLink {
 public:
  NatsLink() = default;
  ~NatsLink();
  NatsLink(const NatsLink&) = delete;
  NatsLink& operator=(const NatsLink&) = delete;

  // maxPending: asynchronous publishes in flight at most. *definite: the
  // failure comes from what was configured (a file missing, TLS on one side
  // only, a certificate not trusted, credentials refused) rather than from
  // an outage.
  [[nodiscard]] bool Connect(const ShipOptions& o, int64_t maxPending, bool* definite, std::string* error);

  // The stream exists with duplicate tracking, or is made (file storage,
  // subjects PREFIX.>, the replicas given). *definite: the failure will not
  // go away by trying again (an existing stream without it).
  [[nodiscard]] bool EnsureStream(const ShipOptions& o, bool* definite, std::string* error);

  // The cursor of the last message on subject: an event's own, a gap's
  // "after" (read from its body, or from the Logvane-Cursor header of a
  // message of the first form); *found false when the stream holds none,
  // or a gap before every record.
  [[nodiscard]] bool LastCursor(const std::string& stream, const std::string& subject, std::string* cursor, bool* found,
                                std::string* error);

  // Publishes without waiting for the acknowledgement; msgId goes as
  // Nats-Msg-Id (its one header), so that the stream drops a resend.
  // Messages are numbered on this link from 1 in the order published:
  // Published() is the last.
  [[nodiscard]] bool PublishAsync(const std::string& subject, const std::string& body, const std::string& msgId,
                                  std::string* error);

  uint64_t Published() const;
  // The highest n such that every message up to n was stored (or known as
  // a duplicate): where a cursor may go, never past a message not stored.
  uint64_t AckedThrough() const;
  // Published and not in the acknowledged prefix yet: never less than what
  // the library holds unanswered.
  uint64_t InFlight() const;
  // A message was stored past one not answered (AckedPrefix::holed).
  bool Holed() const;
  // Answers so far, stored or refused.
  uint64_t Answers() const;
  // The stream refused a message for want of room (its max-msgs, max-bytes
  // or per-subject limit with discard new): publishing more cannot help
  // until someone makes room or raises the limit.
  bool RefusedAsFull() const;
  // A message was stored after one was refused: the stream's last message
  // is then no end of a stored prefix.
  bool StoredAfterRefusal() const;

  // Waits up to waitMs until AckedThrough() reaches n. True when it did or
  // the time ran out with nothing wrong; false with *error when a message
  // was refused or the connection closed (what was not acknowledged is
  // sent again on the next link).
  [[nodiscard]] bool AwaitAcks(uint64_t n, int64_t waitMs, std::string* error);

  jsCtx* js() { return js_; }
  natsConnection* connection() { return nc_; }

 private:
  // How long tearing a link down waits for the answers on their way.
  static constexpr int64_t kDrainMs = 2000;

  // Drains the connection (bounded by kDrainMs): see nats_link.cpp.
  void DrainAnswers();
  static void OnPublishAnswer(jsCtx* js, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure);
  [[nodiscard]] bool FailedLocked(std::string* error) const;
  uint64_t Unanswered() const;
  // Takes msg out of outstanding_ (mutex_ held): its number, or 0 when it
  // is not there (taken back by the destructor).
  uint64_t TakeOutstandingLocked(const natsMsg* msg);

  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  // Filled by the shipper's thread when it publishes and by the library's
  // thread that hands over the answers.
  mutable std::mutex mutex_;
  std::condition_variable answered_;  // notified under mutex_ on every answer
  // Guarded by mutex_: the messages not answered yet with their numbers, in
  // the order published. Answers come in that order nearly always, so the
  // one answered is found at the front; one answered out of order is
  // cleared in place (its message null), and the front is never a cleared
  // one. No allocation per message, as a map would make.
  std::deque<std::pair<const natsMsg*, uint64_t>> outstanding_;
  uint64_t published_ = 0;           // guarded by mutex_
  uint64_t answers_ = 0;             // guarded by mutex_: stored or refused
  AckedPrefix acked_;                // guarded by mutex_
  uint64_t wakeAt_ = UINT64_MAX;     // guarded by mutex_: the AckedThrough() a waiter waits for
  uint64_t failures_ = 0;            // guarded by mutex_: publishes the server refused
  std::string firstFailure_;         // guarded by mutex_
  bool full_ = false;                // guarded by mutex_: the first refusal was for want of room
  bool storedAfterRefusal_ = false;  // guarded by mutex_
};

// Closes the library when the last user is gone, and waits (at most
// kCloseWaitMs) until its threads are done: a destroyed message is freed
// later, by the library's collector thread, and nats_Close() alone returns
// while that thread may still hold the last ones, so that the process could
// end with them unfreed. Every NATS object of ours is destroyed before
// (declare this before them): the wait would last its whole bound.
class NatsLibrary {
 public:
  static constexpr int64_t kCloseWaitMs = 2000;

  NatsLibrary() = default;
  ~NatsLibrary() { (void)nats_CloseAndWait(kCloseWaitMs); }
  NatsLibrary(const NatsLibrary&) = delete;
  NatsLibrary& operator=(const NatsLibrary&) = delete;
};

}  // namespace lgvcli
