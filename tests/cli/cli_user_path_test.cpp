// The whole path a user takes, with real processes, while files are being
// made: `logvane watch` records a tree as a writer makes folders and files
// in it, `events -f` follows what it records, `ship` sends it to a real
// nats-server (JetStream on loopback) and `collect` stores it in a central
// folder, where `events`, `report` and `verify` read it back. Every record
// the watcher stored arrives once at the follower, in the stream and in
// the central folder, in order and with its names; every file made is
// named there. Every wait is bounded.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/collect_fixture.h"
#include "cli/nats_server.h"
#include "support/file_contents.h"

namespace {

namespace fs = std::filesystem;
using clitest::CliProcess;
using clitest::EventView;
using clitest::RunCli;

constexpr int kFiles = 240;
constexpr int kPerFolder = 40;  // a new folder every 40 files, made while watched

// Looks at done() every 50 ms until it holds, at most seconds.
bool WaitUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A record of `events -o json` as the collect tests compare them.
EventView ViewOf(const std::string& line) {
  auto name = [](const nlohmann::json& v) { return v.is_object() ? v["name"].get<std::string>() : std::string("-"); };
  const nlohmann::json f = nlohmann::json::parse(line)["fields"];
  return EventView(f["pid"].dump(), f["kind"].dump(), name(f["file"]), name(f["program"]), name(f["other"]));
}

// The records of a database as `events -o json` prints them; none while
// it does not exist (yet).
std::vector<EventView> ViewsOf(const std::string& folder, const std::string& database) {
  auto r = RunCli({"--folder", folder, "events", database, "-o", "json", "-n", "all"});
  std::vector<EventView> out;
  if (r.exitCode != 0) return out;
  for (const std::string& line : r.lines) out.push_back(ViewOf(line));
  return out;
}

class UserPath : public clitest::CollectFixture {
 protected:
  void SetUp() override {
    StartOneNode();
    fs::create_directories(tree());
  }
  std::string tree() const { return (dir_.path() / "tree").string(); }
  std::string err(const std::string& who) const { return (dir_.path() / (who + ".err")).string(); }

  // Reads the follower's lines until one names path (the watcher stored a
  // record of it); false when the follower stays silent for 30 s first.
  static bool AwaitFollowed(CliProcess* follower, const std::string& path) {
    const std::string named = "\"name\":\"" + path + "\"";
    for (size_t seen = 0;; ++seen) {
      if (seen == follower->lines().size() && !follower->WaitForLines(seen + 1)) return false;
      if (follower->lines()[seen].find(named) != std::string::npos) return true;
    }
  }

  // The writer: files made one after another with short pauses, so that
  // the readers run beside it, in folders made while watched; every
  // seventh file is removed at the end. A new folder is used once a file
  // made in it was recorded: what is made in a folder before its watch is
  // in place is found by the watcher's scan as a create, without the
  // writes the kernel could not report. The paths it made, in order.
  std::vector<std::string> MakeFiles(CliProcess* follower) {
    std::vector<std::string> made;
    for (int i = 0; i < kFiles; ++i) {
      const fs::path group = fs::path(tree()) / ("p" + std::to_string(i / kPerFolder));
      if (i % kPerFolder == 0) {
        for (int q = 0; q < 3; ++q) {
          fs::create_directories(group / ("q" + std::to_string(q)));
          made.push_back((group / ("q" + std::to_string(q)) / "ready").string());
          { std::ofstream(made.back()) << "ready\n"; }
        }
        for (size_t k = made.size() - 3; k < made.size(); ++k) {
          if (!AwaitFollowed(follower, made[k])) ADD_FAILURE() << "the follower never showed " << made[k];
        }
      }
      made.push_back((group / ("q" + std::to_string(i % 3)) / ("f" + std::to_string(i) + ".txt")).string());
      { std::ofstream(made.back()) << "line " << i << "\n"; }
      if (i % 10 == 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (size_t k = 6; k < made.size(); k += 7) fs::remove(made[k]);
    return made;
  }
};

TEST_F(UserPath, WatchFollowShipCollectAndReportSeeEveryRecordOnce) {
  const std::string src = source("h1");
  CliProcess watcher({"--folder", src, "watch", tree(), "--backend", "inotify", "--for", "120s"}, err("watch"));
  ASSERT_TRUE(watcher.WaitForLines(1)) << lgvtest::ReadFile(err("watch"));  // "watching N folders"
  CliProcess follower({"--folder", src, "events", "watch", "-f", "--from", "start", "-o", "json"}, err("follow"));
  CliProcess shipper({"--folder", src, "ship", "watch", "--server", url_, "--host", "h1", "--cursor-file",
                      (dir_.path() / "ship.cursor").string()},
                     err("ship"));
  CliProcess collector({"--folder", central(), "collect", "--server", url_}, err("collect"));

  const std::vector<std::string> made = MakeFiles(&follower);
  // The watcher stores what it was told before it exits (130 on SIGTERM);
  // from then on the source folder is what every other end must show.
  const std::string last = (fs::path(tree()) / "last.txt").string();
  { std::ofstream(last) << "end\n"; }
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const EventView& e : ViewsOf(src, "watch"))
          if (std::get<2>(e) == last) return true;
        return false;
      },
      30))
      << "the watcher never recorded " << last;
  watcher.Signal(SIGTERM);
  EXPECT_EQ(watcher.Finish(false), 130) << lgvtest::ReadFile(err("watch"));
  const std::vector<EventView> recorded = Events(src, "watch");
  const size_t n = recorded.size();
  ASSERT_GT(n, size_t(kFiles));

  // Every file made is named by records of its creation and last write
  // (a probe by its creation), and the removed ones by their removal.
  std::map<std::string, std::set<std::string>> kinds;  // file -> kinds recorded
  for (const EventView& e : recorded) kinds[std::get<2>(e)].insert(std::get<1>(e));
  for (size_t i = 0; i < made.size(); ++i) {
    const std::set<std::string>& k = kinds[made[i]];
    // A probe was made before its folder's watch may have been in place.
    const bool probe = made[i].size() > 6 && made[i].compare(made[i].size() - 6, 6, "/ready") == 0;
    EXPECT_TRUE(k.count("\"create\"") && (probe || k.count("\"close-write\""))) << made[i];
    if (i % 7 == 6) {
      EXPECT_TRUE(k.count("\"delete\"")) << made[i];
    }
  }

  // The follower printed each record once, in order: its lines up to its
  // end (SIGINT) are the source's records.
  ASSERT_TRUE(follower.WaitForLines(n)) << "the follower printed " << follower.lines().size() << " of " << n;
  follower.Signal(SIGINT);
  EXPECT_FALSE(follower.WaitForLines(n + 1)) << "the follower printed more than was recorded";
  EXPECT_EQ(follower.Finish(false), 0) << lgvtest::ReadFile(err("follow"));
  std::vector<EventView> followed;
  for (const std::string& line : follower.lines()) followed.push_back(ViewOf(line));
  EXPECT_EQ(followed, recorded);

  // The central folder, read while the collector still runs.
  std::vector<EventView> collected;
  EXPECT_TRUE(WaitUntil(
      [&] {
        collected = ViewsOf(central(), "h1.watch");
        return collected.size() >= n;
      },
      60))
      << "collected " << collected.size() << " of " << n << "\n"
      << lgvtest::ReadFile(err("ship")) << lgvtest::ReadFile(err("collect"));
  EXPECT_EQ(collected, recorded);
  auto centralReport = RunCli({"--folder", central(), "report", "h1.watch", "-o", "json"});
  ASSERT_EQ(centralReport.exitCode, 0) << centralReport.err;
  auto sourceReport = RunCli({"--folder", src, "report", "watch", "-o", "json"});
  ASSERT_EQ(sourceReport.exitCode, 0) << sourceReport.err;
  // The same figures at both ends: span, kinds, top files, folders and
  // programs, timeline; only the database's name differs.
  nlohmann::json c = nlohmann::json::parse(centralReport.out), s = nlohmann::json::parse(sourceReport.out);
  EXPECT_EQ(c["events"], n) << centralReport.out;
  EXPECT_EQ(c["database"], "h1.watch");
  c.erase("database");
  s.erase("database");
  EXPECT_EQ(c, s) << centralReport.out << "\n" << sourceReport.out;

  shipper.Signal(SIGINT);
  EXPECT_EQ(shipper.Finish(false), 0) << lgvtest::ReadFile(err("ship"));
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Finish(false), 0) << lgvtest::ReadFile(err("collect"));
  EXPECT_NE(
      lgvtest::ReadFile(err("collect")).find("collect stopped: " + std::to_string(n) + " records stored from 1 source"),
      std::string::npos)
      << lgvtest::ReadFile(err("collect"));

  // The stream holds each record once.
  auto stream = RunCli({"ship", "--consume", "--server", url_, "--idle-ms", "700"});
  ASSERT_EQ(stream.exitCode, 0) << stream.err;
  std::set<std::string> cursors;
  size_t events = 0;
  for (const std::string& line : stream.lines) {
    const nlohmann::json m = nlohmann::json::parse(line);
    if (m.value("type", "") != "event") continue;
    ++events;
    EXPECT_TRUE(cursors.insert(m["cursor"].get<std::string>()).second) << "twice in the stream: " << line;
  }
  EXPECT_EQ(events, n);
  for (const std::string& folder : {src, central()}) {
    auto v = RunCli({"--folder", folder, "verify"});
    EXPECT_EQ(v.exitCode, 0) << folder << ": " << v.out << v.err;
  }
}

}  // namespace
