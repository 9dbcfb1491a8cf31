// The shipped message as it is stored, read back raw from a real
// nats-server: one header (Nats-Msg-Id, the cursor), a body that is byte for
// byte the JSON library's own text of it, every field as `events -o json`
// shows it, the layout in the body. And messages of the first form (kind,
// cursor and layout in headers, no layout in the body), as a stream may
// still hold them: a collector stores them beside the second form, and a
// shipper resumes after the last of them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/collect_fixture.h"
#include "cli/nats_server.h"

namespace {

using clitest::NatsServer;
using clitest::RunCli;
using nlohmann::json;

std::string Base64Decode(const std::string& in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    const int v = value(c);
    if (v < 0) continue;  // '=' padding
    bits = bits << 6 | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

struct StoredMessage {
  std::string subject;
  std::string headers;  // as the server keeps them: "NATS/1.0\r\n...\r\n\r\n"
  std::string body;
};

class CliShipMessage : public clitest::CollectFixture {
 protected:
  void SetUp() override { StartOneNode(); }
  // Message seq of the stream, as stored.
  StoredMessage Stored(const std::string& stream, uint64_t seq) {
    const std::string reply = clitest::NatsRequest(server_->config().clientPort, "$JS.API.STREAM.MSG.GET." + stream,
                                                   json{{"seq", seq}}.dump(), 5000);
    const json r = json::parse(reply, nullptr, false);
    EXPECT_TRUE(r.is_object() && r.contains("message")) << reply;
    StoredMessage m;
    if (!r.is_object() || !r.contains("message")) return m;
    m.subject = r["message"].value("subject", "");
    m.headers = Base64Decode(r["message"].value("hdrs", ""));
    m.body = Base64Decode(r["message"].value("data", ""));
    return m;
  }
  uint64_t Count(const std::string& stream) {
    const json info = json::parse(
        clitest::NatsRequest(server_->config().clientPort, "$JS.API.STREAM.INFO." + stream, "", 5000), nullptr, false);
    return info.is_object() && info.contains("state") ? info["state"].value("messages", uint64_t(0)) : 0;
  }
  // Every record of a source folder's database "watch" as `events -o json`
  // shows it, by cursor.
  static std::map<std::string, json> EventsByCursor(const std::string& folder) {
    auto r = RunCli({"--folder", folder, "events", "watch", "-o", "json", "-n", "all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::string, json> out;
    for (const std::string& line : r.lines) {
      json e = json::parse(line);
      out[e["cursor"].get<std::string>()] = e;
    }
    return out;
  }
};

// A host whose names need every escape JSON has: a quote, a backslash,
// control characters with and without a short escape, bytes past ASCII.
const std::string kOddHost = std::string("q\"b\\t\tc\x01") + "\xC3\xA9";

TEST_F(CliShipMessage, OneHeaderAndABodyThatIsTheLibrarysOwnTextOfEveryField) {
  const std::string folder = source("odd");
  AddWatchLike(folder, kOddHost, 0, 30, 10);  // three segments
  auto shipped = RunCli({"--folder", folder, "ship", "watch", "--server", url_, "--host", kOddHost, "--once"});
  ASSERT_EQ(shipped.exitCode, 0) << shipped.err;
  const std::string layout = RunCli({"--folder", folder, "layout", "show", "watch"}).lines.at(0);
  const std::map<std::string, json> events = EventsByCursor(folder);
  ASSERT_EQ(events.size(), 30u);
  ASSERT_EQ(Count("LOGVANE"), 30u);
  for (uint64_t seq = 1; seq <= 30; ++seq) {
    const StoredMessage m = Stored("LOGVANE", seq);
    const json body = json::parse(m.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << m.body;
    const std::string cursor = body.value("cursor", "");
    // The cursor is the message id, and the only header.
    EXPECT_EQ(m.headers, "NATS/1.0\r\nNats-Msg-Id: " + cursor + "\r\n\r\n") << seq;
    // Keys sorted, no spaces, every string escaped as the library escapes
    // it: the body is its own dump.
    EXPECT_EQ(body.dump(), m.body) << seq;
    EXPECT_EQ(body["type"], "event");
    EXPECT_EQ(body["host"], kOddHost);
    EXPECT_EQ(body["database"], "watch");
    EXPECT_EQ(body["layout"], layout);
    const auto e = events.find(cursor);
    ASSERT_NE(e, events.end()) << cursor;
    EXPECT_EQ(body["id"], e->second["id"]);
    EXPECT_EQ(body["segment"], e->second["segment"]);
    EXPECT_EQ(body["index"], e->second["index"]);
    // The fields are those `events` shows, and each object beside its name
    // carries its type (files: 1).
    json fields = body["fields"];
    for (const char* object : {"file", "program", "other"}) {
      if (!fields[object].is_object()) continue;
      EXPECT_EQ(fields[object]["type"], 1) << object;
      fields[object].erase("type");
    }
    EXPECT_EQ(fields, e->second["fields"]) << m.body;
    // The fixture widens each byte of a name to a character of its own, so
    // the name holds the host's ASCII as it is and its last two bytes as
    // characters past U+FF00.
    EXPECT_NE(fields["file"]["name"].get<std::string>().find(kOddHost.substr(0, kOddHost.size() - 2)),
              std::string::npos)
        << m.body;
  }
}

// Every kind of field over records whose every byte varies (times far
// apart and past what a calendar shows, words and none values, negative
// numbers, text with unpaired surrogates): each field of each body is what
// `events -o json` shows, and the body is the library's own text.
TEST_F(CliShipMessage, EveryKindOfFieldOverVaryingBytesIsWhatEventsShows) {
  const std::string folder = source("bytes");
  std::string input;
  for (uint32_t i = 0; i < 300; ++i) input += clitest::RecordBytes(i * 7919, 94);
  auto added = RunCli({"--folder", folder, "add", "5", "--record-size", "94", "--input", "-", "-q"}, input);
  ASSERT_EQ(added.exitCode, 0) << added.err;
  auto set = RunCli({"--folder", folder, "layout", "set", "5",
                     "a:u16@0,t:filetime@2,ut:unixtime@10+4,s:i32@14,w:u8@18{one=1,two=2}!3,h:hex@19+8,"
                     "x:utf16@27+10,big:u64@37,neg:i64@45,z:i8@53,lt:unixtime@54"});
  ASSERT_EQ(set.exitCode, 0) << set.err;
  auto shipped = RunCli({"--folder", folder, "ship", "5", "--server", url_, "--host", "h", "--once"});
  ASSERT_EQ(shipped.exitCode, 0) << shipped.err;
  auto events = RunCli({"--folder", folder, "events", "5", "-o", "json", "-n", "all"});
  ASSERT_EQ(events.exitCode, 0) << events.err;
  ASSERT_EQ(events.lines.size(), 300u);
  ASSERT_EQ(Count("LOGVANE"), 300u);
  for (uint64_t seq = 1; seq <= 300; ++seq) {
    const StoredMessage m = Stored("LOGVANE", seq);
    const json body = json::parse(m.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << m.body;
    EXPECT_EQ(body.dump(), m.body) << seq;
    const json shown = json::parse(events.lines[seq - 1]);
    EXPECT_EQ(body["cursor"], shown["cursor"]) << seq;
    EXPECT_EQ(body["fields"], shown["fields"]) << m.body << "\n" << events.lines[seq - 1];
  }
}

TEST_F(CliShipMessage, MessagesOfTheFirstFormAreCollectedAndResumedAfter) {
  // h1 ships as it does now; h2's messages are made into the first form
  // (its records shipped to a stream of their own, read back, published
  // again with the three headers and no layout in the body).
  AddWatchLike(source("h1"), "h1", 0, 40, 16);
  AddWatchLike(source("h2"), "h2", 0, 40, 16);
  Ship("h1");
  Ship("h2", {"--stream", "STAGE", "--subject", "stage"});
  auto staged = RunCli({"ship", "--consume", "--server", url_, "--stream", "STAGE", "--subject", "stage"});
  ASSERT_EQ(staged.exitCode, 0) << staged.err;
  ASSERT_EQ(staged.lines.size(), 40u);
  std::string error;
  for (const std::string& line : staged.lines) {
    json body = json::parse(line);
    const std::string cursor = body["cursor"];
    const std::string layout = body["layout"];
    for (const char* key : {"layout", "stream_seq", "stream_time_ns", "subject"}) body.erase(key);
    ASSERT_TRUE(clitest::PublishRaw(
        url_, "logvane.h2.watch",
        {"Nats-Msg-Id", cursor, "Logvane-Kind", "event", "Logvane-Cursor", cursor, "Logvane-Layout", layout},
        body.dump(), &error))
        << error;
  }
  ASSERT_EQ(Count("LOGVANE"), 80u);
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("80 records stored from 2 sources"), std::string::npos) << r.err;
  ExpectCollected({"h1", "h2"});

  // The shipper of h2, without a cursor file, takes the last message of the
  // first form for where it is: it sends nothing again, and then only what
  // is new.
  Ship("h2");
  EXPECT_EQ(Count("LOGVANE"), 80u);
  AddWatchLike(source("h2"), "h2", 40, 10, 16);
  Ship("h2");
  EXPECT_EQ(Count("LOGVANE"), 90u);
  r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectCollected({"h1", "h2"});
}

}  // namespace
