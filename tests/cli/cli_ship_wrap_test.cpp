// Shipping a database whose segment ids go on at 1 after the last one,
// 0xFFFFFF, against a real nats-server: the records of the top run and of
// the low run reach the stream once each, in order, also when a second run
// resumes from the cursor file across the wrap.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/ship_fixture.h"
#include "support/database_near_the_top.h"
#include "support/file_contents.h"

namespace {

class CliShipWrap : public clitest::SingleNodeShipFixture {
 protected:
  // Database 5's next segment is 0xFFFFFD.
  void StartNearTheTop() {
    lgvtest::StartDatabaseNearTheTop(std::filesystem::path(folder()) / "05", 94);
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
  }
};

TEST_F(CliShipWrap, EveryRecordOnceInOrderAcrossTheLastId) {
  StartNearTheTop();
  AddRange(0, 10, {"--limit", "segment-events=4"});  // 0xFFFFFD, 0xFFFFFE, 0xFFFFFF
  SetLayout();
  ShipOnce();
  EXPECT_EQ(lgvtest::ReadFile(cursorFile()).substr(0, 20), "05:00FFFFFF:00000001");
  AddRange(10, 20, {"--limit", "segment-events=4"});  // the rest of 0xFFFFFF, then 1 and 2
  ShipOnce();
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 20));
  EXPECT_EQ(lgvtest::ReadFile(cursorFile()).substr(0, 20), "05:00000002:00000003");
}

}  // namespace
