// logvane ship against a real nats-server with JetStream on loopback: what
// arrives in the stream is every record of the database once, in order,
// with its fields, whatever happens to the shipper (kill -9 at any moment)
// or to the server (down for a while); records that retention dropped
// before they were shipped stand as one gap message, never as silence.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "cli/ship_fixture.h"
#include "support/test_env.h"

namespace {

using clitest::CliProcess;
using clitest::RunCli;

using CliShip = clitest::SingleNodeShipFixture;

TEST_F(CliShip, EveryRecordArrivesOnceInOrderWithItsFieldsAlsoWithoutTheCursorFile) {
  AddRange(0, 250, {"--limit", "segment-events=100"});  // three segments
  SetLayout();
  ShipOnce();
  AddRange(250, 300);
  ShipOnce();
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 300));
  // Without its cursor file the shipper resumes after the stream's last
  // message for its subject rather than sending everything again.
  std::filesystem::remove(cursorFile());
  ShipOnce();
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 300));
}

// Each round's shipper is killed a seeded moment after its cursor file
// moved (it had acknowledgements of this round's records), and the stream
// is read after each kill: a prefix of the records, longer than the last
// round's, nothing twice. Most kills must land while records were left to
// ship, or the rounds test nothing but a clean finish.
TEST_F(CliShip, KilledAtRandomMomentsNothingIsLostOrTwice) {
  std::mt19937 rng(12345);
  constexpr int kRounds = 6;
  constexpr uint32_t kPerRound = 1500;
  uint32_t added = 0;
  size_t stored = 0;       // records in the stream after the last round
  std::string lastStored;  // the cursor of the stream's last message then
  int midWork = 0;
  for (int round = 0; round < kRounds; ++round) {
    AddRange(added, added + kPerRound, {"--limit", "segment-events=700"});
    added += kPerRound;
    if (round == 0) SetLayout();
    // A shipper that starts after a kill first brings its cursor file up to
    // the stream's last message; only a cursor past both shows an
    // acknowledgement of this run's own records.
    const std::string cursorBefore = lgvtest::ReadFile(cursorFile());
    CliProcess shipper(ShipArgs({"--max-in-flight", "16"}));
    const bool moved = WaitUntil(
        [&] {
          const std::string now = lgvtest::ReadFile(cursorFile());
          return now != cursorBefore && (lastStored.empty() || now.find(lastStored) == std::string::npos);
        },
        30);
    if (moved)
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 50000)(rng)));
    shipper.Signal(SIGKILL);
    shipper.Finish(false);
    ASSERT_TRUE(moved) << "round " << round << ": the shipper acknowledged nothing within 30 s";
    const std::vector<nlohmann::json> messages = Consume();
    const std::vector<int> got = RecordsOf(messages);
    ASSERT_GT(got.size(), stored) << "round " << round << ": nothing more was stored";
    ASSERT_LE(got.size(), size_t(added)) << "round " << round;
    ASSERT_EQ(got, Range(0, int(got.size()))) << "round " << round << ": not a prefix, or something twice";
    if (got.size() < added) ++midWork;
    std::cout << "ship kill round " << round << ": the stream holds " << got.size() << " of " << added << "\n";
    stored = got.size();
    lastStored = messages.empty() ? std::string() : messages.back().value("cursor", "");
  }
  ShipOnce();
  EXPECT_EQ(RecordsOf(Consume()), Range(0, int(added)));
  std::cout << "ship kills: " << midWork << " of " << kRounds << " rounds ended by the signal with records left\n";
  EXPECT_GE(2 * midWork, kRounds) << "most kills came after the shipper had shipped everything";
}

// The outage is waited for as the shipper reports it, and the backlog
// recorded meanwhile arrives once the shipper says it is connected again.
TEST_F(CliShip, TheBacklogArrivesWhenTheServerIsBack) {
  AddRange(0, 100);
  SetLayout();
  ShipOnce();  // the stream is there before the follow starts
  const std::string err = (dir_.path() / "ship.err").string();
  CliProcess shipper(ShipArgs(), err);
  server_->Stop();
  AddRange(100, 500, {"--limit", "segment-events=120"});  // recorded while the server is down
  ASSERT_TRUE(WaitForText(err, "; retrying", 30)) << "the shipper never said it met the outage:\n"
                                                  << lgvtest::ReadFile(err);
  const size_t outage = lgvtest::ReadFile(err).size();
  ASSERT_TRUE(server_->Start());
  ASSERT_TRUE(WaitForText(err, "connected to", 60, outage)) << lgvtest::ReadFile(err);
  std::vector<int> got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((got = RecordsOf(Consume())).size() < 500 && std::chrono::steady_clock::now() < deadline) {
  }
  shipper.Signal(SIGINT);
  EXPECT_EQ(shipper.Finish(false), 0);
  EXPECT_EQ(got, Range(0, 500));
}

TEST_F(CliShip, RetentionThatOutranAStoppedShipperLeavesOneGapMessage) {
  AddRange(0, 50, {"--limit", "segment-events=50"});
  SetLayout();
  ShipOnce();
  // While nobody ships, retention keeps only the newest 100 records.
  AddRange(50, 400, {"--limit", "segment-events=50", "--limit", "total-events=100"});
  ShipOnce();
  auto messages = Consume();
  std::vector<int> events = RecordsOf(messages);
  size_t gaps = 0;
  size_t gapAt = 0;
  for (size_t k = 0; k < messages.size(); ++k) {
    if (messages[k].value("type", "") != "gap") continue;
    ++gaps;
    gapAt = k;
    EXPECT_EQ(messages[k]["host"], "h1");
    EXPECT_EQ(messages[k]["database"], 5);
    // After the last record shipped: record 49, index 49 of segment 1.
    EXPECT_EQ(messages[k]["after"].get<std::string>().substr(0, 20), "05:00000001:00000031") << messages[k].dump();
    // The cursor's segment is gone, so whether it held more is unknown.
    EXPECT_LE(messages[k]["first_segment"].get<uint32_t>(), 2u) << messages[k].dump();
    EXPECT_EQ(messages[k]["last_segment"].get<uint32_t>() + 1, messages[k]["resume_segment"].get<uint32_t>());
    EXPECT_FALSE(messages[k]["exact"].get<bool>());
  }
  ASSERT_EQ(gaps, 1u);
  EXPECT_EQ(gapAt, 50u);  // between what was shipped and what was kept
  ASSERT_GE(events.size(), 50u);
  EXPECT_EQ(std::vector<int>(events.begin(), events.begin() + 50), Range(0, 50));
  // What follows the gap is what retention kept, in order, to the last one.
  std::vector<int> after(events.begin() + 50, events.end());
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after, Range(after.front(), 400));
  EXPECT_GE(after.front(), 300);
}

TEST_F(CliShip, RefusesPlainTextOffThisMachineAndNeverPrintsCredentials) {
  struct Case {
    std::vector<std::string> extra;
    std::string server;
    bool refused;
  };
  const Case cases[] = {
      {{}, "nats://user:s3cret@nats.example.com:4222", true},
      {{}, "nats://10.1.2.3:4222,nats://127.0.0.1:1", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--folder", folder(), "ship", "5", "--server", c.server, "--once"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = RunCli(args);
    EXPECT_EQ(r.exitCode, 2) << c.server << ": " << r.err;
    EXPECT_NE(r.err.find("refusing plain text"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

}  // namespace
