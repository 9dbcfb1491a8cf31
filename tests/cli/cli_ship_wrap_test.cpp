// Shipping a database whose segment ids go on at 1 after the last one,
// 0xFFFFFF, against a real nats-server: the records of the top run and of
// the low run reach the stream once each, in order, also when a second run
// resumes from the cursor file across the wrap.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/ship_fixture.h"
#include "support/file_contents.h"

namespace {

class CliShipWrap : public clitest::SingleNodeShipFixture {
 protected:
  // Database 5's next segment is 0xFFFFFD: its header and a newest
  // events.dat there, whose dictionary the writer completes on first use.
  void StartNearTheTop() {
    const auto db = std::filesystem::path(folder()) / "05";
    std::filesystem::create_directories(db);
    auto le32 = [](uint32_t v) {
      return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    std::ofstream(db / "segments.dat", std::ios::binary) << "SDBH" << le32(0xFFFFFD) << le32(94);
    std::ofstream(db / "00FFFFFD_events.dat", std::ios::binary) << "PLDB" << le32(12) << le32(94);
    using std::filesystem::perms;
    std::filesystem::permissions(folder(), perms::owner_all);
    std::filesystem::permissions(db, perms::owner_all);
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
