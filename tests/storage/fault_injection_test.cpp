// Every host call of opening, appending to and reading a record file made to
// fail in turn: results stay codes, nothing crashes or leaks, and once the
// fault clears the next try succeeds with no record lost.

#include <vector>

#include "storage/record_file.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

using lgv::cRecordFile;
using lgv::cStoreFile;

class FaultInjectionTest : public StorageFixture {
 protected:
  static constexpr uint32_t kSize = 29;

  // One session: open, append one record, read the first and the last record
  // back (a fixed number of host calls, whatever the file holds). Returns
  // false as soon as a step fails; every record read must be what was written.
  bool Session(std::vector<std::vector<uint8_t>>& written, uint32_t seed) {
    cStoreFile* f = nullptr;
    lgv::tResult r = helper_->OpenFile(u"events.dat", 4, 1, 1, &f);
    if (r != 0) {
      EXPECT_LT(r, 0) << "a success must be 0 here";
      EXPECT_EQ(f, nullptr);
      return false;
    }
    EXPECT_NE(f, nullptr);
    auto* rf = new cRecordFile;
    if (!rf->Open(f, kSize)) {
      lgv::ReleaseFile(f);
      delete rf;
      return false;
    }
    EXPECT_EQ(rf->recordCount, written.size()) << "records lost on open";
    bool ok = true;
    uint64_t index = 0;
    std::vector<uint8_t> rec = Record(kSize, seed);
    if (rf->Append(rec.data(), kSize, &index)) {
      EXPECT_EQ(index, written.size());
      written.push_back(rec);
    } else {
      ok = false;
    }
    std::vector<uint8_t> buf(kSize);
    for (uint64_t i : {uint64_t(0), uint64_t(written.size() - 1)}) {
      if (!ok) break;
      if (!rf->ReadRecord(i, buf.data(), kSize)) {
        ok = false;
        break;
      }
      EXPECT_EQ(buf, written[i]) << "record " << i;
    }
    rf->Close();
    return ok;
  }
};

TEST_F(FaultInjectionTest, NthHostCallFails) {
  std::vector<std::vector<uint8_t>> written;
  uint32_t seed = 0;
  ASSERT_TRUE(Session(written, seed++));
  ASSERT_TRUE(Session(written, seed++));

  struct Mode {
    const char* what;
    bool forever;
    bool shortTransfer;
    int error;
  };
  const Mode modes[] = {{"once", false, false, EIO},
                        {"forever", true, false, EIO},
                        {"short transfers", true, true, EIO},
                        {"descriptors exhausted", false, false, EMFILE}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.what);
    for (uint64_t n = 1; n < 1000; ++n) {
      SCOPED_TRACE(n);
      tessel::host::FaultPlan plan;
      plan.failAt = n;
      plan.forever = m.forever;
      plan.shortTransfer = m.shortTransfer;
      plan.error = m.error;
      tessel::host::SetFaultPlan(plan);
      (void)Session(written, seed++);
      bool injected = tessel::host::FaultInjected();
      tessel::host::ClearFaultPlan();

      ASSERT_TRUE(Session(written, seed++)) << "the first try after the fault must succeed";
      if (!injected) break;  // n is past the last host call of a session
      ASSERT_LT(n, 999u) << "the sessions never ran out of host calls";
    }
  }
  std::vector<uint8_t> expected = {'P', 'L', 'D', 'B', 12, 0, 0, 0, kSize, 0, 0, 0};
  for (const auto& r : written) expected.insert(expected.end(), r.begin(), r.end());
  EXPECT_EQ(ReadFile("00000004_events.dat"), expected);
}

}  // namespace
}  // namespace lgvtest
