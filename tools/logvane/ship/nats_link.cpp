#include "nats_link.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "server_list.h"

namespace lgvcli {
namespace {

std::string StatusText(natsStatus s) { return natsStatus_GetText(s); }

// The library's own account of the last failure on this thread (such as why
// a certificate was not trusted), with any password of the list taken out.
std::string LastErrorText(const std::string& servers) {
  natsStatus s = NATS_OK;
  const char* text = nats_GetLastError(&s);
  if (text == nullptr || text[0] == '\0') return std::string();
  std::string out = text;
  // It starts with where in the library it was raised: "(conn.c:2088): ".
  if (out.front() == '(') {
    size_t end = out.find("): ");
    if (end != std::string::npos) out.erase(0, end + 3);
  }
  return out == StatusText(s) ? std::string() : ScrubUserInfo(out, servers);
}

// Connection attempts at once before a configuration mismatch ends a run.
constexpr int kMismatchAttempts = 3;

// Whether a connection failed for what was configured rather than for an
// outage: trying again cannot help until someone changes something.
bool IsConfigurationMismatch(natsStatus s) {
  return s == NATS_SECURE_CONNECTION_REQUIRED || s == NATS_SECURE_CONNECTION_WANTED || s == NATS_SSL_ERROR ||
         s == NATS_NOT_PERMITTED || s == NATS_CONNECTION_AUTH_FAILED;
}

// A file the options name, readable now: the library reads it only while it
// connects and then reports a bare status that names no file.
bool Readable(const char* option, const std::string& path, std::string* error) {
  errno = 0;
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = fmt::format("{} {}: {}", option, path, std::strerror(errno != 0 ? errno : EACCES));
    return false;
  }
  return true;
}

}  // namespace

NatsLink::~NatsLink() {
  if (js_ != nullptr) {
    // What is still pending comes back to us and is dropped, so that no
    // answer for it calls in later. An answer the library took out before
    // is being handed over right now: wait for it (briefly) before this
    // object goes, as the handler uses it.
    // (The library keeps no pending list before a first publish, and
    // fails on asking for one.)
    natsMsgList pending{nullptr, 0};
    if (Unanswered() != 0 && js_PublishAsyncGetPendingList(&pending, js_) == NATS_OK) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < pending.Count; ++i) (void)TakeOutstandingLocked(pending.Msgs[i]);
      }
      natsMsgList_Destroy(&pending);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    (void)answered_.wait_for(lock, std::chrono::seconds(2), [this] { return outstanding_.empty(); });
    lock.unlock();
    DrainAnswers();
    jsCtx_Destroy(js_);
  }
  if (nc_ != nullptr) natsConnection_Destroy(nc_);
  if (opts_ != nullptr) natsOptions_Destroy(opts_);
}

void NatsLink::DrainAnswers() {
  // The library's thread that hands over the answers goes on after our
  // handler returns: it destroys the answer itself, and every message
  // destroyed is freed later by the library's collector thread. Torn down
  // while that thread was still at it, the last answered message and its
  // answer were never freed (the collector had stopped). A drain ends only
  // once every answer delivered was handled to its end; the connection
  // then closes by itself. A link already down closes at once.
  if (nc_ == nullptr || natsConnection_IsClosed(nc_)) return;
  if (natsConnection_DrainTimeout(nc_, kDrainMs) != NATS_OK) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  while (!natsConnection_IsClosed(nc_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void NatsLink::OnPublishAnswer(jsCtx*, natsMsg* msg, jsPubAck* pa, jsPubAckErr* pae, void* closure) {
  auto* self = static_cast<NatsLink*>(closure);
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (const uint64_t n = self->TakeOutstandingLocked(msg); n != 0) {
      ++self->answers_;
      if (pa != nullptr && pae == nullptr) {
        // Stored, or dropped as a duplicate of one stored: either way in
        // the stream.
        self->acked_.Stored(n);
        if (self->failures_ != 0) self->storedAfterRefusal_ = true;
      } else {
        ++self->failures_;
        if (self->firstFailure_.empty()) {
          self->firstFailure_ =
              pae != nullptr ? (pae->ErrText != nullptr ? pae->ErrText : StatusText(pae->Err)) : "no answer";
          // The server says "maximum messages exceeded", "maximum bytes
          // exceeded" or "maximum messages per subject exceeded".
          self->full_ = self->firstFailure_.find("maximum") != std::string::npos &&
                        self->firstFailure_.find("exceeded") != std::string::npos;
        }
      }
    }
    // Under the lock: once the destructor sees nothing outstanding it may
    // free this object, and nothing of it is touched after the unlock. Only
    // what a waiter waits for wakes it, not every answer on the way.
    if (self->acked_.through() >= self->wakeAt_ || self->failures_ != 0 || self->outstanding_.empty()) {
      self->answered_.notify_all();
    }
  }
  // Ours once answered. Handed to the library's collector thread here, as
  // the library does when no handler takes the answers: the publishing
  // thread makes messages and frees none.
  natsMsg_Destroy(msg);
}

uint64_t NatsLink::TakeOutstandingLocked(const natsMsg* msg) {
  auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                         [msg](const std::pair<const natsMsg*, uint64_t>& e) { return e.first == msg; });
  if (it == outstanding_.end()) return 0;
  const uint64_t n = it->second;
  it->first = nullptr;
  while (!outstanding_.empty() && outstanding_.front().first == nullptr) outstanding_.pop_front();
  return n;
}

bool NatsLink::Connect(const ShipOptions& o, int64_t maxPending, bool* definite, std::string* error) {
  *definite = false;
  const std::string where = RedactServers(o.server);
  if (!o.creds.empty() && !Readable("--creds", o.creds, error)) {
    *definite = true;
    return false;
  }
  if (!o.tlsCa.empty() && !Readable("--tls-ca", o.tlsCa, error)) {
    *definite = true;
    return false;
  }
  // The list goes to the library one URL each: given as one string, it is
  // taken for a single URL and no server of a cluster is reached.
  const std::vector<std::string> urls = SplitServers(o.server);
  std::vector<const char*> list;
  for (const std::string& url : urls) list.push_back(url.c_str());
  natsStatus s = natsOptions_Create(&opts_);
  if (s == NATS_OK) s = natsOptions_SetServers(opts_, list.data(), int(list.size()));
  if (s == NATS_OK) s = natsOptions_SetName(opts_, "logvane ship");
  if (s == NATS_OK) s = natsOptions_SetTimeout(opts_, 2000);
  // Reconnects are ours (a new link from the last acknowledged cursor), so
  // that nothing waits in a library buffer that a crash would lose.
  if (s == NATS_OK) s = natsOptions_SetAllowReconnect(opts_, false);
  if (s == NATS_OK && !o.creds.empty()) s = natsOptions_SetUserCredentialsFromFiles(opts_, o.creds.c_str(), nullptr);
  if (s == NATS_OK && !o.user.empty()) s = natsOptions_SetUserInfo(opts_, o.user.c_str(), o.password.c_str());
  if (s == NATS_OK && (!o.tlsCa.empty() || AnyTlsUrl(o.server))) {
    s = natsOptions_SetSecure(opts_, true);
    if (s == NATS_OK && !o.tlsCa.empty()) s = natsOptions_LoadCATrustedCertificates(opts_, o.tlsCa.c_str());
  }
  if (s != NATS_OK) {
    std::string detail = LastErrorText(o.server);
    *error = fmt::format("NATS options: {}{}", StatusText(s), detail.empty() ? "" : " (" + detail + ")");
    *definite = true;
    return false;
  }
  s = natsConnection_Connect(&nc_, opts_);
  // A refusal is believed only when it repeats: the client library now and
  // then signs the server's nonce so that correct credentials are refused
  // (about one connection in a few hundred), and a run must not end on it.
  for (int again = 1; again < kMismatchAttempts && IsConfigurationMismatch(s); ++again) {
    s = natsConnection_Connect(&nc_, opts_);
  }
  if (s != NATS_OK) {
    std::string detail = LastErrorText(o.server);
    std::string hint;
    if (s == NATS_SECURE_CONNECTION_REQUIRED) hint = "; the server requires TLS: use tls:// and --tls-ca";
    if (s == NATS_SECURE_CONNECTION_WANTED) hint = "; TLS was asked for and the server offers none";
    if (s == NATS_SSL_ERROR && detail.find("certificate") != std::string::npos) {
      hint = "; the server's certificate is not trusted: --tls-ca names the CA that signed it";
    }
    // The library reads the credentials file only now, and a file it
    // cannot use (no JWT, a seed that fails its checksum) comes back as a
    // bare error.
    bool badCreds = !o.creds.empty() && (s == NATS_ERR || s == NATS_INVALID_ARG);
    if (badCreds) hint = fmt::format("; is --creds {} a NATS credentials file?", o.creds);
    *error =
        fmt::format("connecting to {}: {}{}{}", where, StatusText(s), detail.empty() ? "" : " (" + detail + ")", hint);
    *definite = badCreds || IsConfigurationMismatch(s);
    return false;
  }
  jsOptions jo;
  jsOptions_Init(&jo);
  jo.PublishAsync.MaxPending = maxPending;
  // Every answer, stored or refused, comes to one handler, so that the
  // cursor can follow the stored prefix while later messages are in flight.
  jo.PublishAsync.AckHandler = &NatsLink::OnPublishAnswer;
  jo.PublishAsync.AckHandlerClosure = this;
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
    *cursor = value;  // a message of the first form
    *found = true;
  } else {
    const char* data = natsMsg_GetData(msg);
    const nlohmann::json body =
        nlohmann::json::parse(data, data + std::max(0, natsMsg_GetDataLength(msg)), nullptr, false);
    const char* key = body.is_object() && body.value("type", "") == "gap" ? "after" : "cursor";
    if (body.is_object() && body.contains(key) && body[key].is_string()) {
      *cursor = body[key].get<std::string>();
      *found = true;
    }
  }
  natsMsg_Destroy(msg);
  return true;
}

bool NatsLink::PublishAsync(const std::string& subject, const std::string& body, const std::string& msgId,
                            std::string* error) {
  natsMsg* msg = nullptr;
  natsStatus s = natsMsg_Create(&msg, subject.c_str(), nullptr, body.data(), int(body.size()));
  if (s != NATS_OK) {
    *error = fmt::format("message for {}: {}", subject, StatusText(s));
    return false;
  }
  jsPubOptions po;
  jsPubOptions_Init(&po);
  po.MsgId = msgId.c_str();
  // Numbered before it goes: its answer may come before the call returns.
  const natsMsg* sent = msg;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    outstanding_.emplace_back(sent, ++published_);
  }
  s = js_PublishMsgAsync(js_, &msg, &po);
  if (s != NATS_OK) {
    {
      // Only this thread publishes, so the number is the last one given.
      std::lock_guard<std::mutex> lock(mutex_);
      (void)TakeOutstandingLocked(sent);
      --published_;
    }
    natsMsg_Destroy(msg);  // still ours when the call failed
    *error = fmt::format("publishing to {}: {}", subject, StatusText(s));
    return false;
  }
  return true;
}

uint64_t NatsLink::Published() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_;
}

uint64_t NatsLink::AckedThrough() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acked_.through();
}

uint64_t NatsLink::InFlight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_ - acked_.through();
}

uint64_t NatsLink::Unanswered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return published_ - answers_;
}

uint64_t NatsLink::Answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_;
}

bool NatsLink::RefusedAsFull() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_ != 0 && full_;
}

bool NatsLink::StoredAfterRefusal() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return storedAfterRefusal_;
}

bool NatsLink::Holed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return acked_.holed();
}

bool NatsLink::FailedLocked(std::string* error) const {
  if (failures_ == 0) return false;
  *error = fmt::format("{} messages not stored: {}", failures_, firstFailure_);
  return true;
}

bool NatsLink::AwaitAcks(uint64_t n, int64_t waitMs, std::string* error) {
  // Wakes on every answer and at least every 100 ms, so that a connection
  // that closed (its server died: the library does not reconnect) ends the
  // wait now rather than at its end.
  constexpr auto kSlice = std::chrono::milliseconds(100);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (FailedLocked(error)) return false;
      if (acked_.through() >= n) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return true;
      wakeAt_ = n;
      (void)answered_.wait_until(lock, std::min(deadline, now + kSlice));
      wakeAt_ = UINT64_MAX;
      if (FailedLocked(error)) return false;
      if (acked_.through() >= n) return true;
    }
    // Outside our lock: the library's own locks are not taken under it.
    if (natsConnection_IsClosed(nc_)) {
      *error = "waiting for acknowledgements: the connection closed";
      return false;
    }
  }
}

}  // namespace lgvcli
