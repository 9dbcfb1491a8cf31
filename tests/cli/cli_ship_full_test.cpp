// A stream that refuses messages for want of room (max-msgs, discard new):
// the shipper stops, keeps its cursor at what the stream stored, says so,
// and once the limit is raised (after the duplicate window, so that the
// stream no longer drops a resend) goes on without repeating a record.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/ship_fixture.h"
#include "support/file_contents.h"

namespace {

using clitest::CliProcess;

class CliShipFull : public clitest::SingleNodeShipFixture {
 protected:
  // Makes or changes the stream the shipper uses, with room for maxMsgs
  // messages, refusing the rest, and a one-second duplicate window.
  void SetStream(const char* verb, int maxMsgs) {
    const std::string config =
        nlohmann::json{
            {"name", "LOGVANE"}, {"subjects", {"logvane.>"}}, {"max_msgs", maxMsgs},           {"discard", "new"},
            {"storage", "file"}, {"num_replicas", 1},         {"duplicate_window", 1000000000}}
            .dump();
    const std::string reply = clitest::NatsRequest(server_->config().clientPort,
                                                   std::string("$JS.API.STREAM.") + verb + ".LOGVANE", config, 5000);
    ASSERT_FALSE(reply.empty()) << "no answer to " << verb;
    ASSERT_EQ(reply.find("\"error\""), std::string::npos) << reply;
  }
  // Waits (bounded) until the file holds text.
  bool WaitForText(const std::string& path, const std::string& text, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (lgvtest::ReadFile(path).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // The event messages of the stream once it holds count of them (bounded).
  std::vector<int> ConsumeWhenThere(size_t count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<int> got;
    do {
      got = RecordsOf(Consume());
      if (got.size() >= count) break;
    } while (std::chrono::steady_clock::now() < deadline);
    return got;
  }
};

// The stream fills, the limit is raised after the duplicate window, and the
// shipper finishes: every record once, in order, whether it kept running
// through the wait or was killed then and started again (it then asks the
// stream where it stands rather than trusting its cursor file).
class CliShipFullRaised : public CliShipFull, public ::testing::WithParamInterface<bool> {};

TEST_P(CliShipFullRaised, EveryRecordIsStoredOnce) {
  const bool killedWhileFull = GetParam();
  SetStream("CREATE", 300);
  AddRange(0, 1000);
  SetLayout();
  const std::string err = (dir_.path() / "ship.err").string();
  auto shipper = std::make_unique<CliProcess>(ShipArgs(), err);
  ASSERT_TRUE(WaitForText(err, "is full", std::chrono::seconds(30))) << lgvtest::ReadFile(err);
  if (killedWhileFull) {
    shipper->Signal(SIGKILL);
    (void)shipper->Finish(false);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the duplicate window
  SetStream("UPDATE", 100000);
  if (killedWhileFull) shipper = std::make_unique<CliProcess>(ShipArgs(), err + ".2");
  const std::vector<int> got = ConsumeWhenThere(1000, std::chrono::seconds(60));
  shipper->Signal(SIGINT);
  EXPECT_EQ(shipper->Finish(false), 0);
  EXPECT_EQ(got, Range(0, 1000));
  // It said what the stream refused.
  EXPECT_NE(lgvtest::ReadFile(err).find("maximum messages exceeded"), std::string::npos) << lgvtest::ReadFile(err);
}

INSTANTIATE_TEST_SUITE_P(KeptRunningOrKilled, CliShipFullRaised, ::testing::Bool());

// --once against a full stream ends with exit 1 and the reason, and leaves
// the cursor at what was stored.
TEST_F(CliShipFull, OnceAgainstAFullStreamEndsWithExitOneAndTheReason) {
  SetStream("CREATE", 100);
  AddRange(0, 300);
  SetLayout();
  auto r = clitest::RunCli(ShipArgs({"--once"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("is full"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("maximum messages exceeded"), std::string::npos) << r.err;
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 100));
  const std::string cursor = lgvtest::ReadFile(cursorFile());
  EXPECT_EQ(cursor.substr(0, 20), "05:00000001:00000063") << cursor;  // record 99, the last stored
}

}  // namespace

namespace {

// A cursor file naming a segment the database never held is refused before
// anything is sent: the folder and the stream stay as they were (the stream
// is not even made).
TEST_F(CliShipFull, CursorFileNamingWhatTheDatabaseNeverHeldIsRefused) {
  AddRange(0, 10);
  SetLayout();
  auto shown = clitest::RunCli({"--folder", folder(), "events", "5", "-n", "1", "--show-cursor", "-o", "json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const std::string created = nlohmann::json::parse(shown.lines.back())["cursor"].get<std::string>().substr(21);
  for (const std::string& cursor : {"05:00000007:00000000:" + created, "05:00000008:0000000A:" + created}) {
    SCOPED_TRACE(cursor);
    std::ofstream(cursorFile()) << cursor << "\n";
    const auto before = clitest::SnapshotFolder(folder());
    auto r = clitest::RunCli(ShipArgs({"--once"}));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(cursor), std::string::npos) << r.err;
    EXPECT_TRUE(clitest::SnapshotFolder(folder()) == before) << "the report folder changed";
    EXPECT_EQ(lgvtest::ReadFile(cursorFile()), cursor + "\n");
    const std::string info =
        clitest::NatsRequest(server_->config().clientPort, "$JS.API.STREAM.INFO.LOGVANE", "", 5000);
    EXPECT_NE(info.find("stream not found"), std::string::npos) << info;
  }
}

// A cursor file past the end of its segment (the segment lost its torn
// tail after the records were shipped) goes on at the segment's end, said
// once: nothing is sent twice, the cursor file names the segment's last
// record at once, and the records written later at the indexes between are
// the next ones sent.
TEST_F(CliShipFull, CursorFilePastTheEndOfItsSegmentGoesOnAtTheNextRecord) {
  AddRange(0, 10);
  SetLayout();
  auto shown = clitest::RunCli({"--folder", folder(), "events", "5", "-n", "1", "--show-cursor", "-o", "json"});
  ASSERT_EQ(shown.exitCode, 0) << shown.err;
  const std::string created = nlohmann::json::parse(shown.lines.back())["cursor"].get<std::string>().substr(21);
  const std::string cursor = "05:00000001:00000013:" + created;  // record 19 of 10
  std::ofstream(cursorFile()) << cursor << "\n";
  const auto before = clitest::SnapshotFolder(folder());
  auto r = clitest::RunCli(ShipArgs({"--once"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find(cursor + " names record 19 of segment 1, which holds 10 records; going on at record 10"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(clitest::SnapshotFolder(folder()) == before) << "the report folder changed";
  EXPECT_EQ(lgvtest::ReadFile(cursorFile()), "05:00000001:00000009:" + created + "\n");

  AddRange(10, 15);
  r = clitest::RunCli(ShipArgs({"--once"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("going on at"), std::string::npos) << r.err;
  EXPECT_EQ(RecordsOf(Consume()), Range(10, 15));
  EXPECT_EQ(lgvtest::ReadFile(cursorFile()).substr(0, 20), "05:00000001:0000000E");
}

}  // namespace
