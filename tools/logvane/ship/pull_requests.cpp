#include "ship/pull_requests.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

namespace lgvcli {

PullRequests::~PullRequests() {
  if (sub_ != nullptr) {
    (void)natsSubscription_Unsubscribe(sub_);
    natsSubscription_Destroy(sub_);
  }
}

natsStatus PullRequests::Open(natsConnection* nc, const std::string& stream, const std::string& consumer) {
  nc_ = nc;
  natsInbox* inbox = nullptr;
  natsStatus s = natsInbox_Create(&inbox);
  if (s != NATS_OK) return s;
  inbox_ = inbox;
  natsInbox_Destroy(inbox);
  next_ = fmt::format("$JS.API.CONSUMER.MSG.NEXT.{}.{}", stream, consumer);
  return natsConnection_SubscribeSync(&sub_, nc_, (inbox_ + ".*").c_str());
}

natsStatus PullRequests::TakeReplies(const std::string& reply, int max, int64_t deadline, FetchedBatch* out) {
  while (out->size() < max) {
    const int64_t left = deadline - nats_Now();
    if (left <= 0) return NATS_OK;  // the server's end got lost: the next request goes on
    natsMsg* msg = nullptr;
    const natsStatus s = natsSubscription_NextMsg(&msg, sub_, left);
    if (s == NATS_TIMEOUT) return NATS_OK;
    if (s != NATS_OK) return s;
    const char* status = nullptr;
    if (natsMsgHeader_Get(msg, "Status", &status) == NATS_OK && status != nullptr) {
      // 100: a heartbeat; 404, 408, 409: a request ended (this one, or an
      // earlier one whose client had stopped waiting).
      const bool ours = reply == natsMsg_GetSubject(msg);
      const bool ended = std::string_view(status) != "100";
      natsMsg_Destroy(msg);
      if (ours && ended) return NATS_OK;
      continue;
    }
    // A stream message: also one that answers an earlier request, which
    // the server sent before this request's (it serves them in order).
    out->Add(msg);
  }
  return NATS_OK;
}

natsStatus PullRequests::Pull(int max, int64_t expiresMs, int64_t graceMs, FetchedBatch* out) {
  // The server forgets the request after expiresMs, also when nobody is
  // left to take its messages; the wait here ends with the server's answer
  // that it did, or with the batch full.
  expiresMs = std::max<int64_t>(1, expiresMs);
  const std::string reply = fmt::format("{}.{}", inbox_, ++requests_);
  const std::string body = fmt::format(R"({{"batch":{},"expires":{}}})", max, expiresMs * 1000000);
  const natsStatus s = natsConnection_PublishRequest(nc_, next_.c_str(), reply.c_str(), body.data(), int(body.size()));
  if (s != NATS_OK) return s;
  return TakeReplies(reply, max, nats_Now() + expiresMs + graceMs, out);
}

}  // namespace lgvcli
