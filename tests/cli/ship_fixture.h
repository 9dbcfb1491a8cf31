// What the ship tests share: a report folder with database 5 of 94-byte
// records, the shipper run against whatever servers a test started, and the
// stream read back and checked record by record.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "support/file_contents.h"
#include "support/test_env.h"

namespace clitest {

inline constexpr uint32_t kSize = 94;
// Why a test is skipped when NatsAvailable() is false.
inline constexpr const char* kNoNats = "nats-server or libnats is missing (scripts/install-deps installs both)";

inline std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class ShipFixture : public ::testing::Test {
 protected:
  // False (the test is skipped) when nats-server or the client library is missing.
  static bool NatsAvailable() {
    if (!NatsServer::Available()) return false;
    auto probe = RunCli({"ship", "5", "--server", "nats://127.0.0.1:1", "--once"});
    return probe.err.find("built without the NATS C client") == std::string::npos;
  }
  std::string folder() const { return (dir_.path() / "report").string(); }
  std::string store() const { return (dir_.path() / "js").string(); }
  std::string cursorFile() const { return (dir_.path() / "ship.cursor").string(); }

  // Appends records first..last-1 to database 5 in one run of the service.
  void AddRange(uint32_t first, uint32_t last, std::vector<std::string> extra = {}) {
    std::string input;
    for (uint32_t i = first; i < last; ++i) input += clitest::RecordBytes(i, kSize);
    std::vector<std::string> args = {"--folder", folder(), "add", "5", "--record-size", "94", "--input", "-", "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunCli(args, input);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  void SetLayout() {
    auto r = RunCli({"--folder", folder(), "layout", "set", "5", "n:u16@0,rest:hex@2+92"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  std::vector<std::string> ShipArgs(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--folder", folder(), "ship",          "5",         "--server", url_,
                                     "--host",   "h1",     "--cursor-file", cursorFile()};
    args.insert(args.end(), transport_.begin(), transport_.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  void ShipOnce(std::vector<std::string> extra = {}) {
    extra.push_back("--once");
    auto r = RunCli(ShipArgs(extra));
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // The stream read back, one JSON object per message.
  std::vector<nlohmann::json> Consume() {
    std::string error;
    std::vector<nlohmann::json> out;
    EXPECT_TRUE(TryConsume(&out, &error)) << error;
    return out;
  }
  // The same, false with the reader's stderr when it failed (a cluster
  // with no stream leader for a moment answers "Timeout").
  bool TryConsume(std::vector<nlohmann::json>* out, std::string* error) {
    std::vector<std::string> args = {"ship", "--consume", "--server", url_, "--idle-ms", "700"};
    args.insert(args.end(), transport_.begin(), transport_.end());
    auto r = RunCli(args);
    out->clear();
    for (const std::string& line : r.lines) out->push_back(nlohmann::json::parse(line));
    *error = r.err;
    return r.exitCode == 0;
  }
  // The record numbers of the event messages, in stream order; checks that
  // each carries its record's fields, the host, the database and a cursor
  // that names the message's own place.
  static std::vector<int> RecordsOf(const std::vector<nlohmann::json>& messages) {
    std::vector<int> out;
    for (const auto& m : messages) {
      if (m.value("type", "") != "event") continue;
      EXPECT_EQ(m["host"], "h1");
      EXPECT_EQ(m["database"], 5);
      EXPECT_EQ(m["subject"], "logvane.h1.5");
      int n = m["fields"]["n"].get<int>();
      const std::string hex = clitest::RecordHex(uint32_t(n), kSize);
      EXPECT_EQ(Lower(m["fields"]["rest"].get<std::string>()), Lower(hex.substr(4))) << m.dump();
      // The bytes travel beside the fields, whole.
      EXPECT_EQ(Lower(m.value("record", "")), Lower(hex)) << m.dump();
      const std::string cursor = m["cursor"];
      EXPECT_EQ(cursor.substr(0, 3), "05:") << cursor;
      EXPECT_EQ(std::stoul(cursor.substr(3, 8), nullptr, 16), m["segment"].get<uint32_t>()) << cursor;
      EXPECT_EQ(std::stoul(cursor.substr(12, 8), nullptr, 16), m["index"].get<uint32_t>()) << cursor;
      out.push_back(n);
    }
    return out;
  }
  // Looks at done() every 10 ms until it holds, at most seconds; its last
  // answer.
  static bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits, at most seconds, until the file (a process's standard error)
  // holds text at or after byte from.
  static bool WaitForText(const std::string& path, const std::string& text, int seconds, size_t from = 0) {
    return WaitUntil([&] { return lgvtest::ReadFile(path).find(text, from) != std::string::npos; }, seconds);
  }
  static std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i < last; ++i) v.push_back(i);
    return v;
  }

  lgvtest::TempDir dir_;
  std::string url_;                     // every server the shipper may use
  std::vector<std::string> transport_;  // further options for every run against them (TLS)
};

// One plain JetStream node on loopback for each test.
class SingleNodeShipFixture : public ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << kNoNats;
    std::filesystem::create_directories(store());
    server_ = std::make_unique<NatsServer>(store());
    ASSERT_TRUE(server_->Start()) << "nats-server did not start";
    url_ = server_->url();
  }
  std::unique_ptr<NatsServer> server_;
};

}  // namespace clitest
