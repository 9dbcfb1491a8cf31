// `ship --consume` reads a stream back through a pull consumer: however
// large the stream, nothing is dropped (the reader asks for each batch),
// a stream or subject that is not there is named, and a read ended by
// itself or by Ctrl-C leaves no consumer behind.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "cli/ship_fixture.h"

namespace {

using CliShipConsume = clitest::SingleNodeShipFixture;

TEST_F(CliShipConsume, HalfAMillionMessagesEveryOneOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build ships several times slower: a stream of 100,000 still
  // outgrows what a push subscriber keeps up with, in bounded time.
  constexpr uint32_t kCount = 100000;
#else
  constexpr uint32_t kCount = 500000;
#endif
  AddRange(0, kCount, {"--limit", "segment-events=100000"});
  ShipOnce();
  auto r = clitest::RunCli({"ship", "--consume", "--server", url_, "--idle-ms", "2000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), size_t(kCount)) << r.err;
  std::set<std::string> cursors;
  for (const std::string& line : r.lines) {
    const size_t at = line.find("\"cursor\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    cursors.insert(line.substr(at + 10, 37));
  }
  EXPECT_EQ(cursors.size(), size_t(kCount)) << "a message came twice";
}

TEST_F(CliShipConsume, AStreamOrSubjectThatIsNotThereIsNamed) {
  AddRange(0, 3);
  ShipOnce();
  struct Case {
    std::vector<std::string> options;
    const char* said;
  };
  const Case cases[] = {
      {{"--stream", "NOSUCH"}, "no stream NOSUCH"},
      {{"--subject", "elsewhere"}, "stream LOGVANE holds no subject elsewhere.>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ship", "--consume", "--server", url_, "--idle-ms", "500"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = clitest::RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

// The consumers of the stream, by name, as the server lists them.
std::set<std::string> ConsumerNames(int port) {
  const auto reply =
      nlohmann::json::parse(clitest::NatsRequest(port, "$JS.API.CONSUMER.NAMES.LOGVANE", "", 5000), nullptr, false);
  std::set<std::string> names;
  if (reply.is_object() && reply.contains("consumers") && reply["consumers"].is_array()) {
    for (const auto& n : reply["consumers"]) names.insert(n.get<std::string>());
  }
  return names;
}

// Whether the process ended (is a zombie waiting to be reaped) within
// timeoutMs.
bool EndsWithin(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return true;
    char state = 0;
    const int got = std::fscanf(f, "%*d (%*[^)]) %c", &state);
    std::fclose(f);
    if (got == 1 && state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// A read takes what comes while it waits, stops at Ctrl-C long before its
// --idle-ms, and (ended either way) leaves no consumer on the server.
TEST_F(CliShipConsume, AReadTakesLateMessagesStopsAtCtrlCAndLeavesNoConsumer) {
  const int port = server_->config().clientPort;
  AddRange(0, 3);
  ShipOnce();
  const std::set<std::string> before = ConsumerNames(port);
  {
    auto r = clitest::RunCli({"ship", "--consume", "--server", url_, "--idle-ms", "500"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(ConsumerNames(port), before) << "the read that ended by itself left its consumer";
  }
  // Far longer than the test may take: only Ctrl-C ends this read (and if
  // it is not seen, the read still ends, then the check below fails).
  clitest::CliProcess reader({"ship", "--consume", "--server", url_, "--idle-ms", "60000"},
                             (dir_.path() / "consume.err").string());
  ASSERT_TRUE(reader.WaitForLines(3));
  AddRange(3, 6);
  ShipOnce();
  ASSERT_TRUE(reader.WaitForLines(6)) << "a message shipped while the read waited did not come";
  EXPECT_EQ(ConsumerNames(port).size(), before.size() + 1);
  reader.Signal(SIGINT);
  const bool ended = EndsWithin(reader.pid(), 20000);
  if (!ended) reader.Signal(SIGKILL);
  EXPECT_TRUE(ended) << "Ctrl-C did not stop the read";
  EXPECT_EQ(reader.Finish(false), ended ? 0 : -1);
  EXPECT_EQ(reader.lines().size(), 6u);
  EXPECT_EQ(ConsumerNames(port), before) << "the read stopped by Ctrl-C left its consumer";
}

}  // namespace

namespace {

// Beside a live watcher, a shipper started before the files were made ships
// every record with its file's name, across a rotation every 1,000 records.
TEST_F(CliShipConsume, FilesMadeAfterTheShipperStartedGoWithTheirNames) {
  const std::string tree = (dir_.path() / "tree").string();
  std::filesystem::create_directories(tree);
  clitest::CliProcess watcher(
      {"--folder", folder(), "watch", tree, "--backend", "inotify", "--limit", "segment-events=1000", "--for", "120s"},
      (dir_.path() / "watch.err").string());
  ASSERT_TRUE(watcher.WaitForLines(1));
  clitest::CliProcess shipper({"--folder", folder(), "ship", "watch", "--server", url_, "--host", "h1"},
                              (dir_.path() / "ship.err").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) std::ofstream(tree + "/f" + std::to_string(i)) << "x";
  // Until every file was shipped by name, or the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  std::set<std::string> named;
  size_t nulls = 0;
  while (named.size() < size_t(kFiles) && std::chrono::steady_clock::now() < deadline) {
    named.clear();
    nulls = 0;
    auto r = clitest::RunCli({"ship", "--consume", "--server", url_, "--idle-ms", "700"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : r.lines) {
      const auto m = nlohmann::json::parse(line);
      if (m.value("type", "") != "event") continue;
      const auto& file = m["fields"]["file"];
      if (file["id"] == "0000000000000000") continue;
      if (file["name"].is_null()) {
        ++nulls;
        continue;
      }
      const std::string name = file["name"];
      if (name.rfind(tree + "/f", 0) == 0) named.insert(name);
    }
  }
  shipper.Signal(SIGINT);
  EXPECT_EQ(shipper.Finish(false), 0);
  watcher.Signal(SIGTERM);
  (void)watcher.Finish(false);
  EXPECT_EQ(nulls, 0u);
  EXPECT_EQ(named.size(), size_t(kFiles));
  EXPECT_TRUE(std::filesystem::exists(folder() + "/watch/00000005_events.dat"));  // it rotated
}

}  // namespace
