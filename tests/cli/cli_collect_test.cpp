// logvane collect against real nats-server nodes on loopback: three
// shippers with their own --host, one collector, every source record
// exactly once in the central folder with the same names - on one node, on
// a three-node cluster with replicas 3 and a node killed, with the single
// server killed and started again, with the collector killed (SIGKILL) at
// random moments, and with the stream holding a source out of order; a
// source's gap as a gap record; messages that are not a shipper's
// acknowledged, counted, named and stored nowhere; and the collector's own
// pieces (names, places, its JSON reader) directly.
//
// LOGVANE_COLLECT_KILL_ROUNDS=N runs the SIGKILL loop N times (default 4,
// what CI runs); LOGVANE_COLLECT_NODE_KILLS=N kills a cluster node N times
// (default 1).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/mount.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <thread>

#include "cli/cli_runner.h"
#include "cli/collect_fixture.h"
#include "cli/nats_server.h"
#include "collect/central_name.h"
#include "collect/json_scan.h"
#include "collect/source_position.h"
#include "collect/stored_positions.h"
#include "support/database_near_the_top.h"

namespace {

using clitest::CliProcess;
using clitest::NatsCluster;
using clitest::NatsServer;
using clitest::RunCli;
using lgvcli::collect::After;
using lgvcli::collect::CentralDatabaseName;
using lgvcli::collect::ParseCentralDatabaseName;
using lgvcli::collect::PositionRun;
using lgvcli::collect::SourceDatabase;
using lgvcli::collect::SourcePosition;
using lgvcli::collect::StoredPositions;

const std::vector<std::string> kHosts = {"h1", "h2", "h3"};

// The events a JSON text hands over, one line each.
class RecordingSax : public nlohmann::json::json_sax_t {
 public:
  std::vector<std::string> events;
  bool null() override { return Add("null"); }
  bool boolean(bool b) override { return Add(b ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Add("int " + std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Add("unsigned " + std::to_string(v)); }
  bool number_float(number_float_t, const string_t& s) override { return Add("float " + s); }
  bool string(string_t& s) override { return Add("string " + s); }
  bool binary(binary_t&) override { return Add("binary"); }
  bool start_object(std::size_t) override { return Add("{"); }
  bool end_object() override { return Add("}"); }
  bool start_array(std::size_t) override { return Add("["); }
  bool end_array() override { return Add("]"); }
  bool key(string_t& k) override { return Add("key " + k); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool Add(std::string e) {
    events.push_back(std::move(e));
    return true;
  }
};

// The collector's own JSON reader takes what the library takes, and hands
// over the same events.
TEST(CollectJson, TheScannerAcceptsWhatTheLibraryAcceptsWithTheSameEvents) {
  const std::vector<std::string> texts = {
      R"({"type":"event","host":"h1","database":"watch","fields":{"file":{"id":"0000000100000001","name":"/a","type":1},"kind":"create","flags":0}})",
      R"({"database":5,"x":[1,-2,3.5,1e3,-0,18446744073709551615,18446744073709551616,-9223372036854775809],"y":[]})",
      " \t\r\n{ \"a\" : [ true , false , null , { } , [ ] ] } \n",
      R"({"esc":"q\" b\\ s\/ \b\f\n\r\t \u00e9 \u20AC \ud83d\ude00 \u0000"})",
      "{\"utf8\":\"\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD\"}",
      R"("just a string")",
      "42",
      "[]",
      R"({"a":{"b":{"c":{"d":[[[{"e":1}]]]}}}})",
      // Not JSON.
      "",
      " ",
      "{",
      "}",
      "{not json",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      R"([1,])",
      "[1 2]",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":-})",
      R"({"a":1e})",
      R"({"a":+1})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800"})",
      R"({"a":"\ud800\u0041"})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\xC3\"}",
      "{\"a\":\"\xC0\xAF\"}",
      "{\"a\":\"\xED\xA0\x80\"}",
      "{\"a\":\"\xF4\x90\x80\x80\"}",
      "{\"a\":\"\x80\"}",
      R"({"a":"open)",
      R"({"a":1}x)",
      R"({"a":1}{})",
      R"({1:2})",
      R"([}])",
      R"({"a":]})",
  };
  lgvcli::collect::JsonScanner scanner;
  for (const std::string& text : texts) {
    RecordingSax library;
    RecordingSax ours;
    const bool libraryTakes = nlohmann::json::sax_parse(text, &library);
    const bool oursTakes = scanner.Scan(text, &ours);
    EXPECT_EQ(oursTakes, libraryTakes) << text;
    if (libraryTakes && oursTakes) {
      EXPECT_EQ(ours.events, library.events) << text;
    }
  }
}

// The places a collector takes as stored: every place added, whatever the
// order it came in, and nothing else above the floor.
TEST(CollectPlaces, APlaceIsStoredWhenItWasAddedNotWhenANewerOneWas) {
  constexpr int64_t kGap = SourcePosition::kBeforeFirst;
  struct Case {
    const char* what;
    std::optional<SourcePosition> floor;  // loaded before the adds (a file of an earlier version)
    std::vector<SourcePosition> added;
    std::vector<SourcePosition> held;
    std::vector<SourcePosition> notHeld;
    std::vector<PositionRun> runs;  // what a source file would hold above the floor
  };
  const std::vector<Case> cases = {
      {"a passed-over record stored after later ones",
       {},
       {{1, 0, 100}, {1, 1, 100}, {1, 3, 100}, {1, 4, 100}},
       {{1, 0, 100}, {1, 4, 100}},
       {{1, 2, 100}, {1, 5, 100}, {2, 0, 200}},
       {{1, 100, 0, 1}, {1, 100, 3, 4}}},
      {"it comes: the runs join",
       {},
       {{1, 0, 100}, {1, 1, 100}, {1, 3, 100}, {1, 4, 100}, {1, 2, 100}, {1, 2, 100}},
       {{1, 2, 100}},
       {{1, 5, 100}},
       {{1, 100, 0, 4}}},
      {"records of two segments out of order",
       {},
       {{2, 0, 200}, {1, 7, 100}, {2, 1, 200}},
       {{1, 7, 100}, {2, 1, 200}},
       {{1, 6, 100}, {1, 8, 100}, {2, 2, 200}},
       {{2, 200, 0, 1}, {1, 100, 7, 7}}},
      {"a gap's place is index - of its resume segment",
       {},
       {{2, kGap, 200}, {2, 0, 200}},
       {{2, kGap, 200}, {2, 0, 200}},
       {{2, 1, 200}, {3, kGap, 300}},
       {{2, 200, kGap, 0}}},
      {"an earlier version's last place is a floor",
       SourcePosition{1, 9, 100},
       {},
       {{1, 0, 100}, {1, 9, 100}, {1, kGap, 100}},
       {{1, 10, 100}, {2, 0, 200}},
       {}},
      {"a run that joins the floor becomes the floor",
       SourcePosition{1, 4, 100},
       {{1, 6, 100}, {1, 5, 100}, {1, 8, 100}},
       {{1, 6, 100}, {1, 8, 100}},
       {{1, 7, 100}},
       {{1, 100, 8, 8}}},
      {"a purge began the ids again: a lower id made later is above the floor",
       SourcePosition{7, 3, 100},
       {{1, 0, 900}},
       {{1, 0, 900}, {7, 2, 100}},
       {{1, 1, 900}, {7, 4, 100}},
       {{1, 900, 0, 0}}},
  };
  for (const Case& c : cases) {
    StoredPositions set;
    set.Load(c.floor, {}, c.floor);
    for (const SourcePosition& p : c.added) set.Add(p);
    for (const SourcePosition& p : c.held)
      EXPECT_TRUE(set.Holds(p)) << c.what << ": " << lgvcli::collect::FormatPosition(p);
    for (const SourcePosition& p : c.notHeld)
      EXPECT_FALSE(set.Holds(p)) << c.what << ": " << lgvcli::collect::FormatPosition(p);
    EXPECT_EQ(set.Runs(), c.runs) << c.what;
    // What a source file holds reads back as the same set.
    StoredPositions again;
    again.Load(set.floor(), set.Runs(), set.newest());
    for (const auto& list : {c.added, c.held, c.notHeld}) {
      for (const SourcePosition& p : list) EXPECT_EQ(again.Holds(p), set.Holds(p)) << c.what;
    }
    EXPECT_EQ(again.Runs(), set.Runs()) << c.what;
  }
}

TEST(CollectPlaces, OnlyTheNewestSegmentsKeepTheirRunsTheOlderOnesFoldIntoTheFloor) {
  StoredPositions set;
  const size_t n = StoredPositions::kKeptSegments + 2;
  // Every segment lacks its record 1: holes the set must remember.
  for (uint32_t seg = 1; seg <= n; ++seg) {
    set.Add({seg, 0, 100 + seg});
    set.Add({seg, 2, 100 + seg});
  }
  EXPECT_EQ(set.Runs().size(), 2 * StoredPositions::kKeptSegments);
  ASSERT_TRUE(set.floor().has_value());
  EXPECT_EQ(*set.floor(), (SourcePosition{2, 2, 102}));  // the two oldest folded in
  EXPECT_TRUE(set.Holds({1, 1, 101}));                   // taken as stored: past the bound
  EXPECT_TRUE(set.Holds({2, 1, 102}));
  EXPECT_FALSE(set.Holds({3, 1, 103}));
  EXPECT_FALSE(set.Holds({uint32_t(n), 1, 100 + n}));
  EXPECT_EQ(set.newest(), (SourcePosition{uint32_t(n), 2, 100 + n}));
}

TEST(CollectPlaces, RunsReadBackAsTheyAreWrittenAndDamageIsRefused) {
  const PositionRun runs[] = {{1, 0x01DB55F6C3A1B2C0ull, 0, 41},
                              {0xFFFFFF, 7, SourcePosition::kBeforeFirst, 0},
                              {3, 9, SourcePosition::kBeforeFirst, SourcePosition::kBeforeFirst}};
  for (const PositionRun& r : runs) {
    PositionRun back;
    ASSERT_TRUE(StoredPositions::ParseRun(StoredPositions::FormatRun(r), &back)) << StoredPositions::FormatRun(r);
    EXPECT_EQ(back, r);
  }
  EXPECT_EQ(StoredPositions::FormatRun(runs[0]), "00000001:00000000-00000029:01DB55F6C3A1B2C0");
  for (const char* bad : {"", "00000001:00000000:01DB55F6C3A1B2C0", "00000001:00000029-00000000:01DB55F6C3A1B2C0",
                          "00000001:00000000-00000029:01DB55F6C3A1B2C", "0000001:00000000-00000029:01DB55F6C3A1B2C0",
                          "00000001:0000000x-00000029:01DB55F6C3A1B2C0", "00000001:00000000--:01DB55F6C3A1B2C0",
                          "00000001:---00000029:01DB55F6C3A1B2C0"}) {
    PositionRun back;
    EXPECT_FALSE(StoredPositions::ParseRun(bad, &back)) << bad;
  }
}

class CliCollect : public clitest::CollectFixture {
 protected:
  void SetUp() override { StartOneNode(); }
  // Three sources of n records each, rotating every 64, shipped.
  void ShipThree(uint32_t n) {
    for (const std::string& h : kHosts) {
      AddWatchLike(source(h), h, 0, n, 64);
      Ship(h);
    }
  }
  // Records in the central folder now (0 before it has any).
  uint64_t CentralEvents() {
    auto stats = RunCli({"--folder", central(), "stats", "-o", "json"});
    return stats.exitCode == 0 && !stats.lines.empty() ? nlohmann::json::parse(stats.lines[0])["events"].get<uint64_t>()
                                                       : uint64_t(0);
  }
  // Waits at most 60 s until the central folder holds more than n records
  // (or, with atLeast, at least n).
  bool WaitForCentral(uint64_t n, bool atLeast = false) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const uint64_t now = CentralEvents();
      if (atLeast ? now >= n : now > n) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
};

TEST(CollectNames, CentralDatabaseNamesReadBackAndNeverClash) {
  struct Case {
    std::string host;
    bool dynamic;
    unsigned index;
    std::string database;
    std::string name;
  };
  const Case cases[] = {
      {"h1", false, 5, "", "h1.5"},
      {"web 1", true, 0, "watch", "web%201.watch"},
      {"a.b", true, 0, "x.y", "a%2Eb.x%2Ey"},
      {"h", true, 0, "5", "h.%35"},  // a dynamic name of digits never reads as an index
      {"h", true, 0, "../up", "h.%2E%2E%2Fup"},
      {"h%", true, 0, "\xC3\xBC", "h%25.%C3%BC"},
      {"", false, 0, "", ".0"},
  };
  for (const Case& c : cases) {
    std::string name, why, host;
    const SourceDatabase db{c.dynamic, c.index, c.database};
    ASSERT_TRUE(CentralDatabaseName(c.host, db, &name, &why)) << why;
    EXPECT_EQ(name, c.name);
    SourceDatabase back;
    ASSERT_TRUE(ParseCentralDatabaseName(name, &host, &back)) << name;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(back.dynamic, db.dynamic);
    EXPECT_EQ(back.Label(), db.Label());
  }
  std::string name, why;
  EXPECT_FALSE(CentralDatabaseName(std::string(200, '.'), {true, 0, "w"}, &name, &why));  // 600 bytes
  for (const char* notOurs : {"gaps", "05", "h.48", "h.05", "h.%41", "a.b.c", "h.%4"}) {
    std::string host;
    SourceDatabase db;
    EXPECT_FALSE(ParseCentralDatabaseName(notOurs, &host, &db)) << notOurs;
  }
}

TEST(CollectNames, SourcePositionsOrderAsTheSourceWroteThem) {
  struct Case {
    SourcePosition a, b;
    bool after;
  };
  const Case cases[] = {
      {{1, 5, 100}, {1, 4, 100}, true},
      {{1, 4, 100}, {1, 4, 100}, false},
      {{2, 0, 200}, {1, 9, 100}, true},
      {{1, 9, 100}, {2, 0, 200}, false},
      {{2, SourcePosition::kBeforeFirst, 200}, {1, 9, 100}, true},  // a gap before segment 2
      {{2, 0, 200}, {2, SourcePosition::kBeforeFirst, 200}, true},
      {{1, 0, 900}, {7, 3, 100}, true},  // a purge began the ids again, later
      {{1, 0, 0}, {7, 3, 100}, false},   // no creation time: never taken for that
      {{1, 0, 900}, {1, 3, 100}, true},  // the same id made again by a purge
      {{1, 3, 100}, {1, 0, 900}, false},
      // Ids used up: the writer went on at 1 after 0xFFFFFF, within one tick
      // of the clock or later; a copy of a message from before stays old.
      {{1, 0, 500}, {0xFFFFFF, 9, 500}, true},
      {{1, 0, 600}, {0xFFFFFF, 9, 500}, true},
      {{0xFFFFFF, 9, 500}, {1, 0, 500}, false},
      {{0xFFFFFF, 9, 500}, {2, 4, 600}, false},
      {{3, SourcePosition::kBeforeFirst, 600}, {0xFFFFFE, 1, 400}, true},  // a gap across the wrap
      {{5, 0, 100}, {4, 0, 200}, true},  // a clock set back never makes a later segment earlier
  };
  for (const Case& c : cases) {
    EXPECT_EQ(After(c.a, c.b), c.after) << lgvcli::collect::FormatPosition(c.a) << " / "
                                        << lgvcli::collect::FormatPosition(c.b);
  }
}

TEST_F(CliCollect, ThreeHostsOnOneNodeEveryRecordOnceWithItsNames) {
  ShipThree(500);
  // Central segments of 100 records rotate elsewhere than the sources':
  // objects are found again in the segment a record lands in.
  auto r = Collect({"--limit", "segment-events=100"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("1500 records stored from 3 sources, 0 duplicates dropped, 0 gaps, 0 messages not ours"),
            std::string::npos)
      << r.err;
  ExpectCollected(kHosts);

  // More at one source; the next run goes on where the first stopped.
  AddWatchLike(source("h2"), "h2", 500, 200, 64);
  Ship("h2");
  r = Collect({"--limit", "segment-events=100"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("200 records stored from 1 source"), std::string::npos) << r.err;
  ExpectCollected(kHosts);

  auto dbs = RunCli({"--folder", central(), "databases", "-o", "json"});
  ASSERT_EQ(dbs.exitCode, 0) << dbs.err;
  int sources = 0;
  for (const std::string& line : dbs.lines) {
    nlohmann::json d = nlohmann::json::parse(line);
    if (!d.contains("host")) continue;
    ++sources;
    EXPECT_EQ(d["database"].get<std::string>(), d["host"].get<std::string>() + ".watch") << line;
    EXPECT_EQ(d["source_database"], "watch") << line;
  }
  EXPECT_EQ(sources, 3);
  auto stats = RunCli({"--folder", central(), "stats", "h2.watch", "-o", "json"});
  ASSERT_EQ(stats.exitCode, 0) << stats.err;
  ASSERT_EQ(stats.lines.size(), 1u);
  auto src = RunCli({"--folder", source("h2"), "events", "watch", "-o", "json", "-n", "all"});
  ASSERT_EQ(src.exitCode, 0) << src.err;
  const std::string lastCursor = nlohmann::json::parse(src.lines.back())["cursor"];
  nlohmann::json statsLine = nlohmann::json::parse(stats.lines[0]);
  EXPECT_EQ(statsLine["source"]["host"], "h2");
  EXPECT_EQ(statsLine["source"]["last_cursor"], lastCursor) << stats.out;
  auto text = RunCli({"--folder", central(), "stats"});
  EXPECT_NE(text.out.find("source of h2.watch: host h2, database watch, last cursor " + lastCursor), std::string::npos)
      << text.out;
}

TEST_F(CliCollect, KilledAtRandomMomentsStillStoresEveryRecordOnce) {
  int rounds = 4;
  if (const char* env = std::getenv("LOGVANE_COLLECT_KILL_ROUNDS")) rounds = std::max(1, std::atoi(env));
  // Enough that every kill finds records still to store.
  const uint32_t perHost = uint32_t(std::max(24000, rounds * 6000));
  ShipThree(perHost);
  std::mt19937 random{std::random_device{}()};
  auto stored = [&] { return CentralEvents(); };
  // Each collector is killed while it stores: once the central folder grew
  // past what the round before left, after a random moment of up to 30 ms.
  std::string progress;
  uint64_t before = 0;
  int midWork = 0;
  for (int k = 0; k < rounds; ++k) {
    CliProcess collector({"--folder", central(), "collect", "--server", url_, "--limit", "segment-events=700"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (stored() <= before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
    collector.Signal(SIGKILL);
    collector.Finish(false);
    before = stored();
    if (before < 3ull * perHost) ++midWork;
    progress += " " + std::to_string(before);
  }
  // The kills came among batches, not after the work was done.
  EXPECT_GE(midWork, (rounds + 1) / 2) << progress;
  // What is left may take longer than the runner's 30 s without output
  // (a long loop on a busy machine): the last run writes to a file.
  const std::string errFile = (dir_.path() / "final.err").string();
  CliProcess last({"--folder", central(), "collect", "--server", url_, "--limit", "segment-events=700", "--once"},
                  errFile);
  EXPECT_EQ(last.Finish(false), 0) << clitest::SnapshotFolder(dir_.path().string())["final.err"];
  ExpectCollected(kHosts);
  size_t total = 0;
  for (const std::string& h : kHosts) total += Events(central(), h + ".watch").size();
  std::printf(
      "collect kill loop: %d kills (%d while storing), %zu records, 0 duplicates, 0 missing; records after each "
      "kill:%s\n",
      rounds, midWork, total, progress.c_str());
}

// The server killed while the collector stores, and started again on its
// port with its store: the collector connects again, and every record is
// stored once.
TEST_F(CliCollect, TheServerKilledAndStartedAgainWhileCollectingLosesAndRepeatsNothing) {
  constexpr uint32_t kPerHost = 20000;
  ShipThree(kPerHost);
  const std::string errFile = (dir_.path() / "collect.err").string();
  CliProcess collector({"--folder", central(), "collect", "--server", url_}, errFile);
  ASSERT_TRUE(WaitForCentral(0)) << "the collector stored nothing";
  server_->Kill();
  EXPECT_LT(CentralEvents(), 3 * kPerHost);  // killed while there was work
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(server_->Start()) << server_->LogTail();
  EXPECT_TRUE(WaitForCentral(3 * kPerHost, true)) << CentralEvents();
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Finish(false), 0);
  const std::string err = clitest::SnapshotFolder(dir_.path().string())["collect.err"];
  EXPECT_NE(err.find("connected to"), std::string::npos) << err;  // it lost the link and made it again
  EXPECT_NE(err.find("collect stopped: 60000 records stored from 3 sources"), std::string::npos) << err;
  ExpectCollected(kHosts);
}

TEST_F(CliCollect, StoppedBySigtermItFlushesAcknowledgesAndSaysHowFar) {
  ShipThree(300);
  CliProcess collector({"--folder", central(), "collect", "--server", url_}, (dir_.path() / "collect.err").string());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // One collector per folder: the folder's writer lock refuses a second.
  auto second = Collect();
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("Locked"), std::string::npos) << second.err;
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Finish(false), 0);
  std::string err = clitest::SnapshotFolder(dir_.path().string())["collect.err"];
  EXPECT_NE(err.find("collect stopped: 900 records stored from 3 sources"), std::string::npos) << err;
  // Everything was acknowledged: the next run finds nothing to store.
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("0 records stored"), std::string::npos) << r.err;
  ExpectCollected(kHosts);
}

// The central folder on a small file system of its own (as root: mounting
// needs it; skipped otherwise) fills up: the collector says so, stops
// acknowledging, retries, and once there is room stores the rest, each once.
TEST_F(CliCollect, ACentralDiskFullStopsAcknowledgingAndRetries) {
  AddWatchLike(source("h1"), "h1", 0, 6000, 1000);
  Ship("h1");
  std::filesystem::create_directories(central());
  if (::mount("tmpfs", central().c_str(), "tmpfs", 0, "size=262144,mode=0700") != 0) {
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { (void)::umount2(at.c_str(), MNT_DETACH); }
  } unmount{central()};
  const std::string errFile = (dir_.path() / "collect.err").string();
  CliProcess collector({"--folder", central(), "collect", "--server", url_, "--limit", "segment-events=100000"},
                       errFile);
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(errFile);
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (all.find(text) != std::string::npos) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string("(never said) ") + text;
  };
  std::string err = waitFor("full?); nothing more is acknowledged until it can be stored; retrying");
  EXPECT_EQ(err.find("(never said)"), std::string::npos) << err;
  ASSERT_EQ(::mount("tmpfs", central().c_str(), "tmpfs", MS_REMOUNT, "size=4194304,mode=0700"), 0);
  err = waitFor("storing again in");
  EXPECT_EQ(err.find("(never said)"), std::string::npos) << err;
  // Stopped once everything is stored (a slow machine or a sanitizer build
  // takes a while for the rest); a stop before would rightly store less.
  for (int i = 0; i < 600; ++i) {
    auto stats = RunCli({"--folder", central(), "stats", "all", "-o", "json"});
    if (stats.exitCode == 0 && !stats.lines.empty() &&
        nlohmann::json::parse(stats.lines.back())["events"].get<uint64_t>() >= 6000) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Finish(false), 0);
  err = waitFor("collect stopped: 6000 records stored from 1 source");
  EXPECT_EQ(err.find("(never said)"), std::string::npos) << err;
  ExpectCollected({"h1"});
}

TEST_F(CliCollect, AGapAtTheSourceBecomesAGapRecord) {
  AddWatchLike(source("h1"), "h1", 0, 50, 50);
  Ship("h1");
  // While nobody ships, retention keeps only the newest 100 records.
  AddWatchLike(source("h1"), "h1", 50, 350, 50, 100);
  Ship("h1");
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(", 1 gaps,"), std::string::npos) << r.err;
  auto central = Events(this->central(), "h1.watch");
  auto kept = Events(source("h1"), "watch");
  ASSERT_EQ(central.size(), 50 + kept.size()) << r.err;
  EXPECT_EQ(std::get<0>(central[49]), "49");
  EXPECT_EQ(std::vector<clitest::EventView>(central.begin() + 50, central.end()), kept);
  auto gaps = RunCli({"--folder", this->central(), "events", "gaps", "-o", "json"});
  ASSERT_EQ(gaps.exitCode, 0) << gaps.err;
  ASSERT_EQ(gaps.lines.size(), 1u);
  nlohmann::json g = nlohmann::json::parse(gaps.lines[0])["fields"];
  EXPECT_EQ(g["source"]["name"], "h1.watch");
  EXPECT_EQ(g["after_segment"], 1);
  EXPECT_EQ(g["after_index"], 49);
  EXPECT_EQ(g["exact"], 0);
  EXPECT_EQ(g["kind"], "gap");  // what a report counts as missing data
  EXPECT_EQ(g["lost"], nlohmann::json::parse(RunCli({"ship", "--consume", "--server", url_}).lines[50])["lost"]);
  // A second run stores neither again.
  r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(RunCli({"--folder", this->central(), "events", "gaps", "-o", "json"}).lines.size(), 1u);
}

// A shipper that resends from its acknowledged cursor after a passed-over
// message leaves that message in the stream after later ones (their copies
// dropped by the duplicate window), and past the window the later ones come
// twice: every record is stored once all the same, also across runs.
TEST_F(CliCollect, ARecordTheStreamHoldsAfterLaterOnesIsStoredAndTheirCopiesAreNot) {
  AddWatchLike(source("h1"), "h1", 0, 40, 16);
  Ship("h1");
  std::vector<clitest::StreamMessage> shipped;
  std::string error;
  ASSERT_TRUE(clitest::TakeAll(url_, "LOGVANE", &shipped, &error)) << error;
  ASSERT_EQ(shipped.size(), 40u);
  auto publish = [&](uint32_t first, uint32_t end) {
    for (uint32_t i = first; i < end; ++i) ASSERT_TRUE(clitest::PublishCopy(url_, shipped[i], &error)) << error;
  };
  // 10..13 passed over (segment 1, before records of segment 2), sent again.
  publish(0, 10);
  publish(14, 20);
  publish(10, 14);
  publish(20, 30);
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("30 records stored from 1 source, 0 duplicates dropped"), std::string::npos) << r.err;
  // Later: copies of 14..19 and 10 among new records, for a new run.
  publish(14, 20);
  publish(30, 40);
  publish(10, 11);
  r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("10 records stored from 1 source, 7 duplicates dropped"), std::string::npos) << r.err;
  // Each record once, in the order the stream first held it.
  const std::vector<clitest::EventView> at = Events(source("h1"), "watch");
  ASSERT_EQ(at.size(), 40u);
  std::vector<clitest::EventView> expected(at.begin(), at.begin() + 10);
  expected.insert(expected.end(), at.begin() + 14, at.begin() + 20);
  expected.insert(expected.end(), at.begin() + 10, at.begin() + 14);
  expected.insert(expected.end(), at.begin() + 20, at.end());
  EXPECT_EQ(Events(central(), "h1.watch"), expected);
  auto v = RunCli({"--folder", central(), "verify"});
  EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
}

// A source whose segment ids went on at 1 after the last one, 0xFFFFFF:
// the records of the top run and the low run are collected once each, in
// order, and copies of the top run's messages sent again afterwards are
// dropped as the copies they are (not taken for later records).
TEST_F(CliCollect, ASourceWhoseIdsWentOnAtOneAfterTheLastIsCollectedOnceInOrder) {
  // The source's database starts at 0xFFFFFD.
  const auto db = std::filesystem::path(source("h1")) / "watch";
  lgvtest::StartDatabaseNearTheTop(db, 56);
  std::filesystem::permissions(source("h1"), std::filesystem::perms::owner_all);
  AddWatchLike(source("h1"), "h1", 0, 10, 4);  // 0xFFFFFD, 0xFFFFFE, 0xFFFFFF
  Ship("h1");
  std::vector<clitest::StreamMessage> top;
  std::string error;
  ASSERT_TRUE(clitest::TakeAll(url_, "LOGVANE", &top, &error)) << error;
  ASSERT_EQ(top.size(), 10u);
  auto publish = [&](const std::vector<clitest::StreamMessage>& messages) {
    for (const clitest::StreamMessage& m : messages) ASSERT_TRUE(clitest::PublishCopy(url_, m, &error)) << error;
  };
  publish(top);
  AddWatchLike(source("h1"), "h1", 10, 10, 4);  // the rest of 0xFFFFFF, then 1 and 2
  ASSERT_TRUE(std::filesystem::exists(db / "00000001_events.dat"));
  Ship("h1");
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("20 records stored from 1 source, 0 duplicates dropped"), std::string::npos) << r.err;
  publish(top);
  r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("0 records stored from 1 source, 10 duplicates dropped"), std::string::npos) << r.err;
  ExpectCollected({"h1"});
}

// A message of the second form: no header but its id, the kind, cursor
// and layout in its body. It is collected as one of the first form is.
TEST_F(CliCollect, MessagesWithTheLayoutInTheBodyAreCollectedWithTheirNames) {
  AddWatchLike(source("h1"), "h1", 0, 40, 16);
  Ship("h1");
  std::vector<clitest::StreamMessage> shipped;
  std::string error;
  ASSERT_TRUE(clitest::TakeAll(url_, "LOGVANE", &shipped, &error)) << error;
  ASSERT_EQ(shipped.size(), 40u);
  for (const clitest::StreamMessage& m : shipped) {
    nlohmann::json body = nlohmann::json::parse(m.body);
    std::vector<std::string> headers;
    for (size_t k = 0; k + 1 < m.headers.size(); k += 2) {
      if (m.headers[k] == "Logvane-Layout") body["layout"] = m.headers[k + 1];
      if (m.headers[k].rfind("Logvane-", 0) == 0 || m.headers[k] == "Nats-Msg-Id") continue;
      headers.insert(headers.end(), {m.headers[k], m.headers[k + 1]});
    }
    ASSERT_TRUE(body.contains("layout")) << m.body;
    ASSERT_TRUE(clitest::PublishRaw(url_, m.subject, headers, body.dump(), &error)) << error;
  }
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("40 records stored from 1 source, 0 duplicates dropped, 0 gaps, 0 messages not ours"),
            std::string::npos)
      << r.err;
  ExpectCollected({"h1"});
}

TEST_F(CliCollect, MessagesThatAreNotOursAreAcknowledgedCountedNamedAndStoredNowhere) {
  AddWatchLike(source("h1"), "h1", 0, 40, 64);
  Ship("h1");
  auto first = RunCli({"--folder", source("h1"), "events", "watch", "-o", "json", "-n", "1"});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  nlohmann::json good = nlohmann::json::parse(first.lines[0]);
  std::string cursor = good["cursor"];
  cursor.replace(cursor.size() - 25, 8, "000000FF");  // a place of its own past the source's
  nlohmann::json shortRecord = {
      {"type", "event"}, {"host", "h1"}, {"database", "watch"}, {"cursor", cursor}, {"record", "00"}};
  nlohmann::json unfit = shortRecord;
  unfit["record"] = std::string(112, '0');
  nlohmann::json numberLayout = unfit;
  numberLayout["layout"] = 5;
  struct Case {
    const char* what;
    std::vector<std::string> headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"not JSON", {"Logvane-Kind", "event"}, "{not json"},
      {"a 1-byte record", {"Logvane-Kind", "event", "Logvane-Cursor", cursor}, shortRecord.dump()},
      {"does not fit",
       {"Logvane-Kind", "event", "Logvane-Cursor", cursor, "Logvane-Layout", "big:u64@60"},
       unfit.dump()},
      {"kind header", {"Logvane-Kind", "gap"}, unfit.dump()},
      {"a layout that is not text", {}, numberLayout.dump()},
  };
  std::string error;
  for (const Case& c : cases)
    ASSERT_TRUE(clitest::PublishRaw(url_, "logvane.h1.watch", c.headers, c.body, &error)) << error;
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;  // --once: it ends only when all was acknowledged
  for (const Case& c : cases) EXPECT_NE(r.err.find(c.what), std::string::npos) << c.what << "\n" << r.err;
  EXPECT_NE(r.err.find("40 records stored from 1 source, 0 duplicates dropped, 0 gaps, 5 messages not ours"),
            std::string::npos)
      << r.err;
  ExpectCollected({"h1"});
  auto dbs = RunCli({"--folder", central(), "databases", "-o", "json"});
  EXPECT_EQ(dbs.lines.size(), 2u) << dbs.out;  // database 0 and h1.watch
}

class CliCollectCluster : public clitest::CollectFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << "nats-server or libnats is missing (scripts/install-deps installs both)";
    cluster_ = std::make_unique<NatsCluster>(store());
    std::string why;
    ASSERT_TRUE(cluster_->Start(&why)) << why;
    url_ = cluster_->urls();
  }
  std::unique_ptr<NatsCluster> cluster_;
};

// LOGVANE_COLLECT_NODE_KILLS=N kills the stream's leader N times (default 1,
// what CI runs), each time while the collector works.
TEST_F(CliCollectCluster, ThreeNodesReplicasThreeANodeKilledEveryRecordOnce) {
  int kills = 1;
  if (const char* env = std::getenv("LOGVANE_COLLECT_NODE_KILLS")) kills = std::max(1, std::atoi(env));
  for (const std::string& h : kHosts) {
    AddWatchLike(source(h), h, 0, uint32_t(2000 * kills), 64);
    Ship(h, {"--replicas", "3"});
  }
  EXPECT_EQ(cluster_->StreamReplicas("LOGVANE"), 3);
  CliProcess collector({"--folder", central(), "collect", "--server", url_}, (dir_.path() / "collect.err").string());
  for (int k = 0; k < kills; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The stream's leader goes while the collector works, and comes back.
    int leader = cluster_->StreamLeader("LOGVANE", 5000);
    if (leader < 0) leader = k % NatsCluster::kNodes;
    cluster_->node(leader).Kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(cluster_->node(leader).Start()) << cluster_->node(leader).LogTail();
    std::string why;
    ASSERT_TRUE(cluster_->WaitForMetaLeader(20000, &why)) << why;
  }
  collector.Signal(SIGTERM);
  EXPECT_EQ(collector.Finish(false), 0);
  auto r = Collect();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ExpectCollected(kHosts);
}

}  // namespace
