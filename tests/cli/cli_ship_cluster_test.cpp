// logvane ship against a three-node JetStream cluster on loopback, the
// stream replicated on every node: every record arrives once and in order,
// also when the node that leads the stream is killed and started again
// while records are being added and shipped.
//
// LOGVANE_SHIP_SOAK_ROUNDS=N repeats the kill and restart N times, each time
// of another node (default 1, which is what CI runs).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "cli/ship_fixture.h"

namespace {

using clitest::CliProcess;
using clitest::NatsCluster;

class CliShipCluster : public clitest::ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << clitest::kNoNats;
    cluster_ = std::make_unique<NatsCluster>(store());
    std::string why;
    ASSERT_TRUE(cluster_->Start(&why)) << why;
    url_ = cluster_->urls();
  }

  // Reads the stream back until it holds `count` events or the deadline
  // passes: the shipper may still be catching up. After a node came back
  // the stream may have no leader for a while, and a read then fails
  // ("Timeout"): that is the cluster electing, not the shipper, so it is
  // read again; the read that ends the wait must have worked.
  std::vector<int> ConsumeUntil(size_t count, std::chrono::seconds within) {
    std::vector<int> got;
    std::vector<nlohmann::json> messages;
    std::string error;
    bool read = false;
    const auto deadline = std::chrono::steady_clock::now() + within;
    do {
      read = TryConsume(&messages, &error);
      if (read) got = RecordsOf(messages);
    } while ((!read || got.size() < count) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(read) << error;
    return got;
  }

  std::unique_ptr<NatsCluster> cluster_;
};

TEST_F(CliShipCluster, ReplicatedOnThreeNodesEveryRecordArrivesOnceInOrder) {
  AddRange(0, 1200, {"--limit", "segment-events=500"});  // three segments
  SetLayout();
  ShipOnce({"--replicas", "3"});
  EXPECT_EQ(cluster_->StreamReplicas("LOGVANE"), 3);
  AddRange(1200, 1500);
  ShipOnce({"--replicas", "3"});
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 1500));
}

TEST_F(CliShipCluster, TheStreamLeaderKilledAndRestartedUnderLoadLosesNothingAndDuplicatesNothing) {
  int rounds = 1;
  if (const char* soak = std::getenv("LOGVANE_SHIP_SOAK_ROUNDS")) rounds = std::max(1, std::atoi(soak));
  std::mt19937 rng(4242);
  uint32_t added = 0;
  AddRange(0, 500, {"--limit", "segment-events=2000"});
  added = 500;
  SetLayout();
  ShipOnce({"--replicas", "3"});  // the stream is there, replicated, before the follow starts
  CliProcess shipper(ShipArgs({"--replicas", "3", "--max-in-flight", "256"}));
  for (int round = 0; round < rounds; ++round) {
    // The first round kills the stream's leader; later ones any node, so
    // that both the node the shipper talks to and the others go down.
    int victim = round == 0 ? cluster_->StreamLeader("LOGVANE", 5000)
                            : std::uniform_int_distribution<int>(0, NatsCluster::kNodes - 1)(rng);
    ASSERT_GE(victim, 0) << "no node leads the stream";
    for (int step = 0; step < 10; ++step) {
      AddRange(added, added + 300, {"--limit", "segment-events=2000"});
      added += 300;
      if (step == 2) cluster_->node(victim).Kill();
      if (step == 6) {
        ASSERT_TRUE(cluster_->node(victim).Start()) << cluster_->node(victim).LogTail();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::string why;
    ASSERT_TRUE(cluster_->WaitForMetaLeader(20000, &why)) << why;
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer build catches up after the restart several times slower.
  const auto catchUp = std::chrono::seconds(120);
#else
  const auto catchUp = std::chrono::seconds(40);
#endif
  std::vector<int> got = ConsumeUntil(added, catchUp);
  shipper.Signal(SIGINT);
  EXPECT_EQ(shipper.Finish(false), 0);
  EXPECT_EQ(got, Range(0, int(added)));
}

}  // namespace
