#include "nats_link.h"

#include <fmt/format.h>

#include <vector>

namespace lgvcli {
namespace {

std::vector<std::string> SplitServers(const std::string& servers) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= servers.size()) {
    size_t comma = servers.find(',', start);
    if (comma == std::string::npos) comma = servers.size();
    std::string one = servers.substr(start, comma - start);
    while (!one.empty() && one.front() == ' ') one.erase(one.begin());
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty()) out.push_back(one);
    start = comma + 1;
  }
  return out;
}

struct ParsedUrl {
  std::string scheme;  // "nats" when none is written
  std::string host;
};

ParsedUrl ParseUrl(const std::string& url) {
  ParsedUrl p;
  std::string rest = url;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    p.scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  } else {
    p.scheme = "nats";
  }
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    p.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    p.host = rest.substr(0, rest.find_first_of(":/"));
  }
  return p;
}

bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::string StatusText(natsStatus s) { return natsStatus_GetText(s); }

}  // namespace

std::string RedactServers(const std::string& servers) {
  std::string out;
  for (const std::string& url : SplitServers(servers)) {
    std::string one = url;
    size_t sep = one.find("://");
    size_t hostStart = sep == std::string::npos ? 0 : sep + 3;
    size_t at = one.find('@', hostStart);
    if (at != std::string::npos) one = one.substr(0, hostStart) + "***@" + one.substr(at + 1);
    if (!out.empty()) out += ",";
    out += one;
  }
  return out;
}

bool CheckTransport(const ShipOptions& o, std::string* error) {
  std::vector<std::string> urls = SplitServers(o.server);
  if (urls.empty()) {
    *error = "--server names no server";
    return false;
  }
  for (const std::string& url : urls) {
    ParsedUrl p = ParseUrl(url);
    if (p.scheme != "nats" && p.scheme != "tls") {
      *error = fmt::format("--server: '{}' is neither nats:// nor tls://", RedactServers(url));
      return false;
    }
    bool tls = p.scheme == "tls" || !o.tlsCa.empty();
    if (!tls && !IsLoopback(p.host) && !o.insecure) {
      *error = fmt::format(
          "refusing plain text to {}, which is not this machine: use tls:// (and --tls-ca), or --insecure",
          RedactServers(url));
      return false;
    }
  }
  return true;
}

NatsLink::~NatsLink() {
  if (js_ != nullptr) jsCtx_Destroy(js_);
  if (nc_ != nullptr) natsConnection_Destroy(nc_);
  if (opts_ != nullptr) natsOptions_Destroy(opts_);
}

void NatsLink::OnPublishError(jsCtx*, jsPubAckErr* pae, void* closure) {
  auto* self = static_cast<NatsLink*>(closure);
  self->failures_.fetch_add(1);
  std::lock_guard<std::mutex> lock(self->errorMutex_);
  if (self->firstFailure_.empty()) {
    self->firstFailure_ = pae->ErrText != nullptr ? pae->ErrText : StatusText(pae->Err);
  }
}

bool NatsLink::Connect(const ShipOptions& o, int64_t maxPending, std::string* error) {
  const std::string where = RedactServers(o.server);
  natsStatus s = natsOptions_Create(&opts_);
  if (s == NATS_OK) s = natsOptions_SetURL(opts_, o.server.c_str());
  if (s == NATS_OK) s = natsOptions_SetName(opts_, "logvane ship");
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts_, 2000);
  // Reconnects are ours (a new link from the last acknowledged cursor), so
  // that nothing waits in a library buffer that a crash would lose.
  if (s == NATS_OK) s = natsOptions_SetAllowReconnect(opts_, false);
  if (s == NATS_OK && !o.creds.empty()) s = natsOptions_SetUserCredentialsFromFiles(opts_, o.creds.c_str(), nullptr);
  if (s == NATS_OK && !o.tlsCa.empty()) {
    s = natsOptions_SetSecure(opts_, true);
    if (s == NATS_OK) s = natsOptions_LoadCATrustedCertificates(opts_, o.tlsCa.c_str());
  }
  if (s != NATS_OK) {
    *error = fmt::format("NATS options: {}", StatusText(s));
    return false;
  }
  s = natsConnection_Connect(&nc_, opts_);
  if (s != NATS_OK) {
    *error = fmt::format("connecting to {}: {}", where, StatusText(s));
    return false;
  }
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.PublishAsync.MaxPending = maxPending;
  jo.PublishAsync.ErrHandler = &NatsLink::OnPublishError;
  jo.PublishAsync.ErrHandlerClosure = this;
  jo.PublishAsync.StallWait = 10000;
  s = natsConnection_JetStream(&js_, nc_, &jo);
  if (s != NATS_OK) {
    *error = fmt::format("JetStream at {}: {}", where, StatusText(s));
    return false;
  }
  return true;
}

bool NatsLink::EnsureStream(const ShipOptions& o, bool* definite, std::string* error) {
  *definite = false;
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = jsErrCode(0);
  natsStatus s = js_GetStreamInfo(&si, js_, o.stream.c_str(), nullptr, &jerr);
  if (s == NATS_OK) {
    int64_t window = si->Config != nullptr ? si->Config->Duplicates : 0;
    jsStreamInfo_Destroy(si);
    if (window <= 0) {
      *definite = true;
      *error = fmt::format("stream {} keeps no duplicate window: a resend would be stored twice", o.stream);
      return false;
    }
    return true;
  }
  if (s != NATS_NOT_FOUND) {
    *error = fmt::format("stream {}: {}", o.stream, StatusText(s));
    return false;
  }
  const std::string subjects = o.subject + ".>";
  const char* list[] = {subjects.c_str()};
  jsStreamConfig cfg;
  jsStreamConfig_Init(&cfg);
  cfg.Name = o.stream.c_str();
  cfg.Subjects = list;
  cfg.SubjectsLen = 1;
  cfg.Storage = js_FileStorage;
  cfg.Replicas = o.replicas;
  s = js_AddStream(&si, js_, &cfg, nullptr, &jerr);
  if (s != NATS_OK) {
    *error = fmt::format("making stream {}: {}{}", o.stream, StatusText(s),
                         jerr != 0 ? fmt::format(" (JetStream error {})", int(jerr)) : std::string());
    return false;
  }
  jsStreamInfo_Destroy(si);
  return true;
}

bool NatsLink::LastCursor(const std::string& stream, const std::string& subject, std::string* cursor, bool* found,
                          std::string* error) {
  *found = false;
  natsMsg* msg = nullptr;
  jsErrCode jerr = jsErrCode(0);
  natsStatus s = js_GetLastMsg(&msg, js_, stream.c_str(), subject.c_str(), nullptr, &jerr);
  if (s == NATS_NOT_FOUND) return true;
  if (s != NATS_OK) {
    *error = fmt::format("last message of {}: {}", subject, StatusText(s));
    return false;
  }
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, kCursorHeader, &value) == NATS_OK && value != nullptr && value[0] != '\0') {
    *cursor = value;
    *found = true;
  }
  natsMsg_Destroy(msg);
  return true;
}

bool NatsLink::PublishAsync(const std::string& subject, const std::string& body, const std::string& msgId,
                            const char* kind, const std::string& cursor, std::string* error) {
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject.c_str(), nullptr, body.data(), int(body.size()));
  if (s == NATS_OK) s = natsMsgHeader_Set(msg, kKindHeader, kind);
  if (s == NATS_OK && !cursor.empty()) s = natsMsgHeader_Set(msg, kCursorHeader, cursor.c_str());
  if (s != NATS_OK) {
    natsMsg_Destroy(msg);
    *error = fmt::format("message for {}: {}", subject, StatusText(s));
    return false;
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MsgId = msgId.c_str();
  s = js_PublishMsgAsync(js_, &msg, &po);
  if (s != NATS_OK) {
    natsMsg_Destroy(msg);  // still ours when the call failed
    *error = fmt::format("publishing to {}: {}", subject, StatusText(s));
    return false;
  }
  return true;
}

bool NatsLink::Complete(int64_t timeoutMs, std::string* error) {
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MaxWait = timeoutMs;
  natsStatus s = js_PublishAsyncComplete(js_, &po);
  if (s != NATS_OK) {
    natsMsgList pending{nullptr, 0};
    if (js_PublishAsyncGetPendingList(&pending, js_) == NATS_OK) natsMsgList_Destroy(&pending);
    *error = fmt::format("waiting for acknowledgements: {}", StatusText(s));
    return false;
  }
  if (failures_.load() != 0) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    *error = fmt::format("{} messages not stored: {}", failures_.load(), firstFailure_);
    return false;
  }
  return true;
}

}  // namespace lgvcli
