// One connection to a NATS server with its JetStream context, for a
// shipper or a consumer. RAII: the destructor destroys the context, then
// the connection, then the options, in that order.
//
// Nothing here prints or returns credentials: errors name the server with
// any user and password taken out of its URL.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <nats/nats.h>

#include "ship_format.h"
#include "server_list.h"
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

  // The Logvane-Cursor header of the last message on subject: *found false
  // when the stream holds none.
  [[nodiscard]] bool LastCursor(const std::string& stream, const std::string& subject, std::string* cursor,
                                bool* found, std::string* error);

  // Publishes without waiting for the acknowledgement; msgId goes as
  // Nats-Msg-Id, so that the stream drops a resend.
  [[nodiscard]] bool PublishAsync(const std::string& subject, const std::string& body, const std::string& msgId,
                                  const char* kind, const std::string& cursor, std::string* error);

  // Waits until everything published was acknowledged. True only when the
  // server stored (or knew as a duplicate) every message.
  [[nodiscard]] bool Complete(int64_t timeoutMs, std::string* error);

  jsCtx* js() { return js_; }
  natsConnection* connection() { return nc_; }

 private:
  static void OnPublishError(jsCtx* js, jsPubAckErr* pae, void* closure);

  natsOptions* opts_ = nullptr;
  natsConnection* nc_ = nullptr;
  jsCtx* js_ = nullptr;
  std::atomic<uint64_t> failures_{0};  // publishes the server refused or did not answer
  std::mutex errorMutex_;
  std::string firstFailure_;  // guarded by errorMutex_
};

// nats_Close() when the last user is gone: the library's threads and memory.
class NatsLibrary {
 public:
  NatsLibrary() = default;
  ~NatsLibrary() { nats_Close(); }
  NatsLibrary(const NatsLibrary&) = delete;
  NatsLibrary& operator=(const NatsLibrary&) = delete;
};

}  // namespace lgvcli
