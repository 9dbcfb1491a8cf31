#include "cli/collect_fixture.h"

#include <cstdlib>
#include <memory>

#include "logvane/embed.h"
#include "logvane/record_layout_file.h"

#ifdef LGV_TEST_HAVE_NATS
#include <nats/nats.h>
#endif

namespace clitest {
namespace {

constexpr uint32_t kWatchSize = 56;
// The watcher's layout, named kinds and none values (grammar version 2).
constexpr const char* kWatchLayout =
    "time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,move-to=4,modify=5,close-write=6,attrib=7,exec=8,"
    "overflow=9},flags:u16@10,pid:u32@12!0,uid:u32@16!4294967295,file:objid@24,program:objid@32,other:objid@40,"
    "size:u64@48!18446744073709551615";
constexpr uint32_t kTypeFile = 1;
constexpr uint32_t kClearFoldCase = 0x100u << 16;

void Put(uint8_t* p, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

uint32_t SegmentOf(uint64_t id) { return uint32_t(id >> 32) & 0xFFFFFFu; }

// What the watcher does: the record's objects are found in the newest
// segment, and found again (the record overwritten) when its AddEvent
// rotated into the next one.
class WatchLikeWriter {
 public:
  WatchLikeWriter(logvane::iLogvane* api, uint32_t db) : api_(api), db_(db) {}
  void Add(const std::string& host, uint32_t i) {
    uint8_t rec[kWatchSize] = {};
    Put(rec, 133000000000000000ull + i, 8);
    Put(rec + 8, 1 + i % 8, 2);
    Put(rec + 12, i, 4);
    Put(rec + 16, 1000, 4);
    Put(rec + 48, i * 10, 8);
    // Names that differ only in case stay two objects.
    const std::string file =
        "/srv/" + host + "/d" + std::to_string(i % 5) + (i % 2 ? "/File" : "/file") + std::to_string(i / 2);
    const std::string program = "/usr/bin/prog" + std::to_string(i % 3);
    const std::string other = i % 4 == 0 ? "/srv/" + host + "/old/" + std::to_string(i) : std::string();
    uint64_t id = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      uint64_t f = Find(file), p = Find(program), o = other.empty() ? 0 : Find(other);
      Put(rec + 24, f, 8);
      Put(rec + 32, p, 8);
      Put(rec + 40, o, 8);
      logvane::tResult r = attempt == 0 ? api_->AddEvent(db_, rec, kWatchSize, &id)
                                        : api_->UpdateEvent(logvane::IdLow(id), logvane::IdHigh(id), rec, kWatchSize);
      ASSERT_GE(r, 0);
      if (SegmentOf(f) == SegmentOf(id)) break;
    }
  }

 private:
  uint64_t Find(const std::string& name) {
    std::u16string w = Wide(name);
    uint64_t id = 0;
    EXPECT_GE(api_->FindObject(db_, kTypeFile, w.data(), int32_t(w.size() * 2), 1, kClearFoldCase, 0, 0, &id), 0);
    return id;
  }
  logvane::iLogvane* api_;
  uint32_t db_;
};

}  // namespace

bool CollectFixture::NatsAvailable() {
#ifdef LGV_TEST_HAVE_NATS
  if (!NatsServer::Available()) return false;
  // A limit that does not parse ends the run before any folder is touched.
  auto probe = RunCli({"collect", "--server", "nats://127.0.0.1:1", "--limit", "bogus"});
  return probe.err.find("built without the NATS C client") == std::string::npos;
#else
  return false;
#endif
}

void CollectFixture::AddWatchLike(const std::string& folder, const std::string& host, uint32_t first, uint32_t count,
                                  uint32_t segmentEvents, uint32_t totalEvents) {
  std::unique_ptr<logvane::Host> h;
  ASSERT_EQ(logvane::Host::Open(logvane::LinkedPlugin(), &h), 0);
  {
    std::unique_ptr<logvane::Service> svc;
    ASSERT_EQ(h->CreateService(&svc, true), 0);
    ASSERT_EQ(svc->SetReportFolder(folder), 0);
    ASSERT_EQ(svc->Initialize(), 0);
    uint32_t db = 0;
    ASSERT_EQ(svc->api()->OpenNamedDatabase(u"watch", kWatchSize, &db), 0);
    ASSERT_EQ(svc->api()->SetDatabaseLimit(db, logvane::LIMIT_SEGMENT_EVENTS, segmentEvents, 0), 0);
    if (totalEvents != 0) {
      ASSERT_EQ(svc->api()->SetDatabaseLimit(db, logvane::LIMIT_TOTAL_EVENTS, totalEvents, 0), 0);
    }
    WatchLikeWriter writer(svc->api(), db);
    for (uint32_t i = first; i < first + count; ++i) writer.Add(host, i);
    ASSERT_EQ(svc->Close(), 0);
  }
  std::string error;
  ASSERT_EQ(logvane::WriteRecordLayout(folder, "watch", kWatchLayout, 2, &error), 0) << error;
}

void CollectFixture::Ship(const std::string& host, std::vector<std::string> extra) {
  std::vector<std::string> args = {"--folder", source(host), "ship", "watch", "--server",
                                   url_,       "--host",     host,   "--once"};
  args.insert(args.end(), extra.begin(), extra.end());
  auto r = RunCli(args);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

CliResult CollectFixture::Collect(std::vector<std::string> extra) {
  std::vector<std::string> args = {"--folder", central(), "collect", "--server", url_, "--once"};
  args.insert(args.end(), extra.begin(), extra.end());
  return RunCli(args);
}

std::vector<EventView> CollectFixture::Events(const std::string& folder, const std::string& database) {
  auto r = RunCli({"--folder", folder, "events", database, "-o", "json", "-n", "all"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<EventView> out;
  auto name = [](const nlohmann::json& v) { return v.is_object() ? v["name"].get<std::string>() : std::string("-"); };
  for (const std::string& line : r.lines) {
    nlohmann::json e = nlohmann::json::parse(line);
    const nlohmann::json& f = e["fields"];
    out.emplace_back(f["pid"].dump(), f["kind"].dump(), name(f["file"]), name(f["program"]), name(f["other"]));
  }
  return out;
}

void CollectFixture::ExpectCollected(const std::vector<std::string>& hosts) {
  for (const std::string& host : hosts) {
    std::vector<EventView> at = Events(source(host), "watch");
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(Events(central(), host + ".watch"), at) << host;
  }
  auto v = RunCli({"--folder", central(), "verify"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

bool PublishRaw(const std::string& url, const std::string& subject, const std::vector<std::string>& headers,
                const std::string& body, std::string* error) {
#ifdef LGV_TEST_HAVE_NATS
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  natsMsg* msg = nullptr;
  natsStatus s = natsConnection_ConnectTo(&nc, url.c_str());
  if (s == NATS_OK) s = natsConnection_JetStream(&js, nc, nullptr);
  if (s == NATS_OK) s = natsMsg_Create(&msg, subject.c_str(), nullptr, body.data(), int(body.size()));
  for (size_t i = 0; s == NATS_OK && i + 1 < headers.size(); i += 2) {
    s = natsMsgHeader_Set(msg, headers[i].c_str(), headers[i + 1].c_str());
  }
  jsPubAck* ack = nullptr;
  if (s == NATS_OK) s = js_PublishMsg(&ack, js, msg, nullptr, nullptr);
  if (ack != nullptr) jsPubAck_Destroy(ack);
  if (msg != nullptr) natsMsg_Destroy(msg);
  if (js != nullptr) jsCtx_Destroy(js);
  if (nc != nullptr) natsConnection_Destroy(nc);
  if (s != NATS_OK) *error = natsStatus_GetText(s);
  return s == NATS_OK;
#else
  *error = "built without the NATS C client";
  return false;
#endif
}

bool PublishCopy(const std::string& url, const StreamMessage& m, std::string* error) {
  std::vector<std::string> headers;
  for (size_t k = 0; k + 1 < m.headers.size(); k += 2) {
    if (m.headers[k] == "Nats-Msg-Id") continue;
    headers.insert(headers.end(), {m.headers[k], m.headers[k + 1]});
  }
  return PublishRaw(url, m.subject, headers, m.body, error);
}

#ifdef LGV_TEST_HAVE_NATS
namespace {

bool ReadStored(jsCtx* js, const std::string& stream, uint64_t seq, StreamMessage* out, natsStatus* s) {
  natsMsg* msg = nullptr;
  jsErrCode jerr = jsErrCode(0);
  *s = js_GetMsg(&msg, js, stream.c_str(), seq, nullptr, &jerr);
  if (*s != NATS_OK) return false;
  out->subject = natsMsg_GetSubject(msg);
  out->body.assign(natsMsg_GetData(msg), size_t(natsMsg_GetDataLength(msg)));
  const char** keys = nullptr;
  int count = 0;
  if (natsMsgHeader_Keys(msg, &keys, &count) == NATS_OK) {
    for (int k = 0; k < count; ++k) {
      const char* value = nullptr;
      if (natsMsgHeader_Get(msg, keys[k], &value) != NATS_OK || value == nullptr) continue;
      out->headers.push_back(keys[k]);
      out->headers.push_back(value);
    }
    free(static_cast<void*>(keys));
  }
  natsMsg_Destroy(msg);
  return true;
}

}  // namespace
#endif

bool TakeAll(const std::string& url, const std::string& stream, std::vector<StreamMessage>* out, std::string* error) {
#ifdef LGV_TEST_HAVE_NATS
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = jsErrCode(0);
  natsStatus s = natsConnection_ConnectTo(&nc, url.c_str());
  if (s == NATS_OK) s = natsConnection_JetStream(&js, nc, nullptr);
  if (s == NATS_OK) s = js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &jerr);
  if (s == NATS_OK) {
    for (uint64_t seq = si->State.FirstSeq; seq <= si->State.LastSeq && s == NATS_OK; ++seq) {
      StreamMessage m;
      if (ReadStored(js, stream, seq, &m, &s)) out->push_back(std::move(m));
    }
    jsStreamInfo_Destroy(si);
  }
  if (s == NATS_OK) s = js_PurgeStream(js, stream.c_str(), nullptr, &jerr);
  if (js != nullptr) jsCtx_Destroy(js);
  if (nc != nullptr) natsConnection_Destroy(nc);
  if (s != NATS_OK) *error = natsStatus_GetText(s);
  return s == NATS_OK;
#else
  (void)url;
  (void)stream;
  (void)out;
  *error = "built without the NATS C client";
  return false;
#endif
}

void CollectFixture::StartOneNode() {
  if (!NatsAvailable()) GTEST_SKIP() << "nats-server or libnats is missing (scripts/install-deps installs both)";
  std::filesystem::create_directories(store());
  server_ = std::make_unique<NatsServer>(store());
  ASSERT_TRUE(server_->Start()) << server_->LogTail();
  url_ = server_->url();
}

}  // namespace clitest
