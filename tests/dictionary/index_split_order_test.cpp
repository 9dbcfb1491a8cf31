// The write order of a split: whichever file call of an insert fails, what
// the files hold afterwards is a readable tree in which the old record is
// still found, and the insert succeeds when tried again.

#include <filesystem>

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

class IndexSplitOrderTest : public DictionaryFixture {
 protected:
  lgv::tResult Insert(uint64_t hash, uint64_t* id) { return dict_->FindOrInsert(hash, 0, 0, 5, "n", 1, id); }
};

TEST_F(IndexSplitOrderTest, AFailureAtAnyCallOfASplitLeavesTheOldRecordReachable) {
  struct Case {
    uint64_t a, b;
    uint32_t end;  // the index's length before the split; 0: as Open leaves it
    const char* what;
  } cases[] = {
      {0x0101, 0x0201, 0, "into a 64-byte node, slot in its first chunk"},
      {0x0F01, 0x0E01, 0, "into a 64-byte node, slot in its last chunk"},
      {0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull ^ (1ull << 20), 0, "down to 8-byte nodes"},
      // Nodes of levels 1 to 9 (136 bytes) from 4024 on: the chain crosses
      // the file's first page boundary, the level-2 node before it linking
      // the level-3 node after it.
      {0x5A5A5A5A5A5A5A5Aull, 0x5A5A5A5A5A5A5A5Aull ^ (1ull << 20), 4024, "down to 8-byte nodes across a page"},
  };
  for (const Case& c : cases) {
    bool clean = false;
    for (uint64_t failAt = 1; !clean && failAt < 200; ++failAt) {
      CloseDictionary();
      for (const char* f : {"objbt.dat", "objid.dat", "objdt.dat"}) std::filesystem::remove(Path(f));
      OpenSegmentDictionary(0);
      uint64_t ia = 0, ib = 0;
      ASSERT_EQ(Insert(c.a, &ia), 0);
      if (c.end != 0) {
        // Zeros up to the end: space no slot reaches, as orphan nodes are.
        CloseDictionary();
        Bytes index = Index();
        index.resize(c.end, 0);
        for (int i = 0; i < 8; ++i) index[8 + i] = uint8_t(uint64_t(c.end) >> (8 * i));
        WriteFile("objbt.dat", index);
        OpenSegmentDictionary(0);
      }

      tessel::host::FaultPlan plan;
      plan.scope = tessel::host::FaultPlan::FILE_IO;
      plan.failAt = failAt;
      tessel::host::SetFaultPlan(plan);
      lgv::tResult r = Insert(c.b, &ib);
      clean = !tessel::host::FaultInjected();
      tessel::host::ClearFaultPlan();
      EXPECT_EQ(r >= 0, clean) << c.what << ", call " << failAt;

      // A cold dictionary over what the files hold now.
      CloseDictionary();
      OpenSegmentDictionary(0);
      uint64_t found = 0;
      ASSERT_EQ(dict_->Find(c.a, &found), 0) << c.what << ", call " << failAt;
      EXPECT_EQ(found, ia);
      ASSERT_EQ(Insert(c.b, &ib), 0) << c.what << ", call " << failAt;
      ASSERT_EQ(dict_->Find(c.a, &found), 0) << c.what << ", call " << failAt;
      EXPECT_EQ(found, ia);
      ASSERT_EQ(dict_->Find(c.b, &found), 0) << c.what << ", call " << failAt;
      EXPECT_EQ(found, ib);
    }
    EXPECT_TRUE(clean) << c.what;
  }
}

}  // namespace
}  // namespace lgvtest
