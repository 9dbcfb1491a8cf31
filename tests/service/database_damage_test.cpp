// What a host sees of a damaged database through the service: opening with
// another record size is refused and never starts the database over, and a
// newest segment left half made by a kill does not block the first AddEvent
// after the restart.

#include <filesystem>

#include "service_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

class DatabaseDamageTest : public ServiceTest {
 protected:
  // Database 5 (fixed) and "named" (dynamic), two records each, then the
  // service goes away.
  void Populate() {
    iLogvane* api = Open(dir_.str());
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    uint32_t named = 0;
    ASSERT_EQ(api->OpenNamedDatabase(u"named", kRecordSize, &named), 0);
    for (uint8_t i = 1; i <= 2; ++i) {
      auto r = Record(i);
      ASSERT_EQ(api->AddEvent(5, r.data(), kRecordSize, nullptr), 0);
      ASSERT_EQ(api->AddEvent(named, r.data(), kRecordSize, nullptr), 0);
    }
    services_.clear();
  }
  static void ExpectTwoRecords(iLogvane* api, uint32_t index) {
    std::vector<uint8_t> buffer(2 * kRecordSize);
    uint32_t count = 0;
    EXPECT_EQ(api->GetEvents(index, 0, 0, buffer.data(), uint32_t(buffer.size()), 2, &count, nullptr), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + kRecordSize), Record(1));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + kRecordSize, buffer.end()), Record(2));
  }
};

TEST_F(DatabaseDamageTest, AnotherRecordSizeIsRefusedAndTheEventsStay) {
  Populate();
  const auto before = Snapshot(dir_.path());
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->OpenFixedDatabase(5, kRecordSize + 1), LGV_E_INVALID_SIZE);
  uint32_t named = 0;
  EXPECT_EQ(api->OpenNamedDatabase(u"named", kRecordSize + 1, &named), LGV_E_INVALID_SIZE);
  EXPECT_EQ(Snapshot(dir_.path()), before);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  ExpectTwoRecords(api, 5);
  ASSERT_EQ(api->OpenNamedDatabase(u"named", kRecordSize, &named), 0);
  ExpectTwoRecords(api, named);
}

// Killed while rotation made segment 2: its events.dat exists, its
// dictionary files do not. The restarted host appends into segment 2.
TEST_F(DatabaseDamageTest, HalfMadeNewestSegmentTakesTheFirstAddEventAfterARestart) {
  Populate();
  const fs::path db = dir_.path() / "05";
  fs::copy_file(db / "00000001_events.dat", db / "00000002_events.dat");
  fs::resize_file(db / "00000002_events.dat", 12);
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  auto r = Record(3);
  uint64_t id = 0;
  ASSERT_EQ(api->AddEvent(5, r.data(), kRecordSize, &id), 0);
  EXPECT_EQ(id, 0x0500000200000000ull);
  for (const char* f : {"00000002_objbt.dat", "00000002_objid.dat", "00000002_objdt.dat"}) {
    EXPECT_TRUE(fs::exists(db / f)) << f;
  }
  ExpectTwoRecords(api, 5);
}

}  // namespace
}  // namespace lgvtest
