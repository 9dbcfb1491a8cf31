#include "collect/pull_consumer.h"

#include <poll.h>

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "ship/ship_format.h"
#include "ship/ship_options.h"

namespace lgvcli::collect {
namespace {

// How long past its expiry a pull request's end is waited for (a busy
// machine answers late).
constexpr int64_t kReplyGraceMs = 2000;

std::string Text(natsStatus s, jsErrCode jerr) {
  std::string t = natsStatus_GetText(s);
  if (jerr != 0) t += fmt::format(" (JetStream error {})", int(jerr));
  return t;
}

std::string_view Header(natsMsg* msg, const char* name) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, name, &value) != NATS_OK || value == nullptr) return {};
  return value;
}

}  // namespace

RawMessage RawOf(natsMsg* msg) {
  RawMessage raw;
  raw.subject = natsMsg_GetSubject(msg) != nullptr ? natsMsg_GetSubject(msg) : "";
  raw.kind = Header(msg, kKindHeader);
  raw.cursor = Header(msg, kCursorHeader);
  raw.msgId = Header(msg, "Nats-Msg-Id");
  raw.layout = Header(msg, kLayoutHeader);
  const char* data = natsMsg_GetData(msg);
  raw.body = std::string_view(data != nullptr ? data : "", size_t(std::max(0, natsMsg_GetDataLength(msg))));
  return raw;
}

// The inbox goes (pulls_, declared after link_, before it); the durable
// consumer stays on the server.
PullConsumer::~PullConsumer() = default;

bool PullConsumer::Open(const CollectOptions& o, bool* definite, std::string* error) {
  ShipOptions so;
  so.server = o.server;
  so.creds = o.creds;
  so.tlsCa = o.tlsCa;
  so.insecure = o.insecure;
  link_ = std::make_unique<NatsLink>();
  if (!link_->Connect(so, 1, definite, error)) return false;
  stream_ = o.stream;
  durable_ = o.durable;
  jsConsumerConfig cc;
  jsConsumerConfig_Init(&cc);
  cc.Durable = o.durable.c_str();
  cc.AckPolicy = js_AckExplicit;
  cc.AckWait = kAckWaitNs;
  cc.MaxAckPending = kMaxAckPending;
  cc.DeliverPolicy = js_DeliverAll;
  cc.FilterSubject = o.subject.c_str();
  jsConsumerInfo* ci = nullptr;
  jsErrCode jerr = jsErrCode(0);
  natsStatus s = js_GetConsumerInfo(&ci, link_->js(), o.stream.c_str(), o.durable.c_str(), nullptr, &jerr);
  if (s == NATS_OK && ci->NumWaiting > 0) {
    // A pull request of a collector that was killed (or of a link that was
    // lost) may still take messages until it expires on the server; they
    // count as unacknowledged only once it did. (One that reaches the
    // server later still is not lost: its messages come again after the
    // ack wait and are stored then, stored_positions.h.)
    jsConsumerInfo_Destroy(ci);
    ci = nullptr;
    (void)::poll(nullptr, 0, int(kRequestExpiryMs * 2));
    s = js_GetConsumerInfo(&ci, link_->js(), o.stream.c_str(), o.durable.c_str(), nullptr, &jerr);
  }
  if (s == NATS_OK) {
    const char* filter = ci->Config != nullptr ? ci->Config->FilterSubject : nullptr;
    const bool same = filter != nullptr && o.subject == filter;
    const bool unsettled = ci->NumAckPending > 0;
    const uint64_t floor = ci->AckFloor.Stream;
    jsConsumerInfo_Destroy(ci);
    if (!same) {
      *definite = true;
      *error = fmt::format("consumer {} of stream {} takes subjects '{}', not '{}': give each filter its own --durable",
                           o.durable, o.stream, filter != nullptr ? filter : "", o.subject);
      return false;
    }
    // Messages delivered and never acknowledged (a collector killed, a link
    // lost with its acknowledgements) would come again only after the ack
    // wait, behind newer ones; a source's messages must come in the order
    // they were written, for a message at or before the last one stored is
    // dropped. So the consumer is made again from its acknowledged floor:
    // everything after it comes again, in stream order.
    if (unsettled) {
      jerr = jsErrCode(0);
      s = js_DeleteConsumer(link_->js(), o.stream.c_str(), o.durable.c_str(), nullptr, &jerr);
      if (s != NATS_OK && s != NATS_NOT_FOUND) {
        *error = fmt::format("making consumer {} of stream {} again: {}", o.durable, o.stream, Text(s, jerr));
        return false;
      }
      if (floor > 0) {
        cc.DeliverPolicy = js_DeliverByStartSequence;
        cc.OptStartSeq = floor + 1;
      }
      s = NATS_NOT_FOUND;
    }
  }
  if (s == NATS_NOT_FOUND) {
    jerr = jsErrCode(0);
    s = js_AddConsumer(&ci, link_->js(), o.stream.c_str(), &cc, nullptr, &jerr);
    if (s != NATS_OK) {
      *error = fmt::format("making consumer {} of stream {}: {}", o.durable, o.stream, Text(s, jerr));
      return false;
    }
    jsConsumerInfo_Destroy(ci);
  } else if (s != NATS_OK) {
    *error = fmt::format("consumer {} of stream {}: {}", o.durable, o.stream, Text(s, jerr));
    return false;
  }
  // Bound to the consumer by its subject only: the library neither makes
  // nor deletes it, and fetches through nothing of its own.
  pulls_ = std::make_unique<PullRequests>();
  s = pulls_->Open(link_->connection(), o.stream, o.durable);
  if (s != NATS_OK) {
    *error = fmt::format("subscribing to consumer {} of stream {}: {}", o.durable, o.stream, natsStatus_GetText(s));
    return false;
  }
  return true;
}

bool PullConsumer::Fetch(int max, int64_t waitMs, FetchedBatch* out, std::string* error) {
  const int64_t expiresMs = std::min<int64_t>(waitMs, kRequestExpiryMs);
  const natsStatus s = pulls_->Pull(max, expiresMs, kReplyGraceMs, out);
  if (s == NATS_OK) return true;
  *error = fmt::format("fetching from consumer {}: {}", durable_, natsStatus_GetText(s));
  return false;
}

bool PullConsumer::Ack(natsMsg* msg, std::string* error) {
  const char* ackTo = natsMsg_GetReply(msg);
  if (ackTo == nullptr) return true;  // not a stream message: nothing to acknowledge
  natsStatus s = natsConnection_PublishString(link_->connection(), ackTo, "+ACK");
  if (s == NATS_OK) return true;
  *error = fmt::format("acknowledging: {}", natsStatus_GetText(s));
  return false;
}

bool PullConsumer::FlushAcks(std::string* error) {
  natsStatus s = natsConnection_FlushTimeout(link_->connection(), 5000);
  if (s == NATS_OK) return true;
  *error = fmt::format("sending acknowledgements: {}", natsStatus_GetText(s));
  return false;
}

bool PullConsumer::Drained(bool* drained, std::string* error) {
  jsConsumerInfo* ci = nullptr;
  jsErrCode jerr = jsErrCode(0);
  natsStatus s = js_GetConsumerInfo(&ci, link_->js(), stream_.c_str(), durable_.c_str(), nullptr, &jerr);
  if (s != NATS_OK) {
    *error = fmt::format("consumer {}: {}", durable_, Text(s, jerr));
    return false;
  }
  *drained = ci->NumPending == 0 && ci->NumAckPending == 0;
  jsConsumerInfo_Destroy(ci);
  return true;
}

}  // namespace lgvcli::collect
