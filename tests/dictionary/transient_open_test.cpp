// A dictionary whose files exist but cannot be read for a moment must come
// back intact on the next open: a failed read is not a damaged header.

#include <gtest/gtest.h>

#include "dictionary/dictionary_fixture.h"

namespace lgvtest {
namespace {

class TransientOpenTest : public DictionaryFixture {};

TEST_F(TransientOpenTest, FailedReadsDuringOpenNeverReformatTheFiles) {
  uint64_t id = 0;
  {
    auto d = OpenDictionary();
    ASSERT_NE(d, nullptr);
    const char16_t name[] = u"kept";
    ASSERT_EQ(d->FindOrInsert(0x1234567890ABCDEFull, 0, 0, 1, name, sizeof name - 2, &id), 0);
    const uint32_t value = 0xA5A5A5A5;
    ASSERT_EQ(d->SetObjectProperty(id, &value, sizeof value, 7), 0);
  }
  const Bytes index = Index(), records = Records(), data = Data();

  for (bool forever : {false, true}) {
    for (uint64_t n = 1;; ++n) {
      tessel::host::FaultPlan plan;
      plan.failAt = n;
      plan.forever = forever;
      plan.scope = tessel::host::FaultPlan::FILE_IO;
      tessel::host::SetFaultPlan(plan);
      lgv::tResult r = 0;
      auto d = OpenDictionary(0, &r);
      bool injected = tessel::host::FaultInjected();
      tessel::host::ClearFaultPlan();
      d.reset();
      EXPECT_EQ(Index(), index) << "fault at I/O call " << n << (forever ? " (for good)" : "");
      EXPECT_EQ(Records(), records) << "fault at I/O call " << n;
      EXPECT_EQ(Data(), data) << "fault at I/O call " << n;
      if (!injected) break;
    }
  }
  auto d = OpenDictionary();
  ASSERT_NE(d, nullptr);
  uint64_t found = 0;
  EXPECT_EQ(d->Find(0x1234567890ABCDEFull, &found), 0);
  EXPECT_EQ(found, id);
}

}  // namespace
}  // namespace lgvtest
