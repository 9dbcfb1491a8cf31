// The index tree: levels and slots, splits down to 8-byte nodes, lookups
// that change nothing, the walk over all objects, and damaged slots.

#include <map>
#include <random>
#include <set>
#include <string>

#include "dictionary/index_format.h"
#include "dictionary/object_record.h"
#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

using lgv::cLockGuard;
using lgv::cObjectDictionary;

class IndexTreeTest : public DictionaryFixture {
 protected:
  void SetUp() override {
    DictionaryFixture::SetUp();
    OpenSegmentDictionary(0);
  }
  lgv::tResult Insert(uint64_t hash, uint64_t* id) { return dict_->FindOrInsert(hash, 0, 0, 5, "n", 1, id); }

  // Follows hash through the tree as stored in the index file: the node
  // sizes met on the way and the record number at the end (0 if none).
  struct Walk {
    std::vector<uint32_t> nodeSizes;
    uint32_t record = 0;
  };
  static Walk WalkFile(const Bytes& index, uint64_t hash) {
    Walk w;
    uint32_t node = 16;
    for (uint32_t level = 0; level < 64; ++level) {
      uint32_t bits = cObjectDictionary::BitsAtLevel(level);
      w.nodeSizes.push_back(4u << bits);
      uint32_t v = Get32(index, node + 4 * (hash & ((1u << bits) - 1)));
      hash >>= bits;
      if (!(v & 0x80000000u)) {
        w.record = v;
        return w;
      }
      node = v & 0x7FFFFFFF;
    }
    return w;
  }
};

TEST(IndexLevels, BitsAndSlots) {
  struct Case {
    uint32_t level, bits;
    uint64_t hash;
    uint32_t slot;
  };
  const Case cases[] = {
      {0, 8, 0x1234, 0x34}, {1, 4, 0x1234, 0x2},    {2, 2, 0x3000, 0x3}, {3, 1, 0x4000, 1}, {3, 1, 0x8000, 0},
      {4, 1, 0x8000, 1},    {52, 1, 1ull << 63, 1}, {53, 1, ~0ull, 0},   {63, 1, ~0ull, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cObjectDictionary::BitsAtLevel(c.level), c.bits) << c.level;
    EXPECT_EQ(cObjectDictionary::SlotOfRecordAtLevel(c.level, c.hash), c.slot) << c.level;
  }
}

// Two hashes that agree in their low k bits split the tree down to the
// level that consumes bit k.
TEST_F(IndexTreeTest, SplitsDownToEightByteNodes) {
  struct Case {
    uint32_t sharedBits;
    uint64_t indexSize;
    std::vector<uint32_t> nodeSizes;  // met by the second hash, root first
  };
  std::vector<uint32_t> deep = {1024, 64, 16};
  for (int i = 3; i <= 52; ++i) deep.push_back(8);
  const Case cases[] = {
      {0, 1040, {1024}},
      {8, 1104, {1024, 64}},
      {12, 1120, {1024, 64, 16}},
      {14, 1128, {1024, 64, 16, 8}},
      {20, 1176, {1024, 64, 16, 8, 8, 8, 8, 8, 8, 8}},
      {63, 1040 + 64 + 16 + 50 * 8, deep},
  };
  for (const Case& c : cases) {
    CloseDictionary();
    for (const char* f : {"objbt.dat", "objid.dat", "objdt.dat"}) std::filesystem::remove(Path(f));
    OpenSegmentDictionary(0);
    const uint64_t a = 0x5A5A5A5A5A5A5A5Aull;
    const uint64_t b = a ^ (1ull << c.sharedBits);
    uint64_t ia = 0, ib = 0;
    ASSERT_EQ(Insert(a, &ia), 0);
    ASSERT_EQ(Insert(b, &ib), 0);
    EXPECT_EQ(ia, Id(1, 0));
    EXPECT_EQ(ib, Id(2, 0));
    {
      cLockGuard g(dict_->Lock());
      EXPECT_EQ(dict_->IndexFileSize(), c.indexSize) << c.sharedBits;
    }
    Bytes index = Index();
    EXPECT_EQ(index.size(), c.indexSize) << c.sharedBits;
    EXPECT_EQ(Get64(index, 8), c.indexSize) << c.sharedBits;
    Walk wa = WalkFile(index, a), wb = WalkFile(index, b);
    EXPECT_EQ(wb.nodeSizes, c.nodeSizes) << c.sharedBits;
    EXPECT_EQ(wa.nodeSizes, c.nodeSizes) << c.sharedBits;
    EXPECT_EQ(wa.record, 1u);
    EXPECT_EQ(wb.record, 2u);
    // Found again through the tree by a dictionary with a cold cache.
    CloseDictionary();
    OpenSegmentDictionary(0);
    uint64_t fa = 0, fb = 0;
    ASSERT_EQ(dict_->Find(a, &fa), 0);
    ASSERT_EQ(dict_->Find(b, &fb), 0);
    EXPECT_EQ(fa, ia);
    EXPECT_EQ(fb, ib);
  }
}

// A third hash meeting a split record again splits once more.
TEST_F(IndexTreeTest, ThirdHashSplitsAgainInTheNewNode) {
  uint64_t ids[3];
  const uint64_t hashes[3] = {0x0101, 0x0201, 0x1201};  // share 8 bits; the last two share 12
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Insert(hashes[i], &ids[i]), 0);
  Bytes index = Index();
  EXPECT_EQ(index.size(), 1040u + 64 + 16);
  EXPECT_EQ(WalkFile(index, hashes[0]).nodeSizes, (std::vector<uint32_t>{1024, 64}));
  EXPECT_EQ(WalkFile(index, hashes[1]).nodeSizes, (std::vector<uint32_t>{1024, 64, 16}));
  EXPECT_EQ(WalkFile(index, hashes[2]).nodeSizes, (std::vector<uint32_t>{1024, 64, 16}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WalkFile(index, hashes[i]).record, uint32_t(i + 1));
}

TEST_F(IndexTreeTest, LookupsOfPresentAndAbsentHashesWriteNothing) {
  uint64_t id = 0, again = 0;
  ASSERT_EQ(Insert(0x77, &id), 0);
  ASSERT_EQ(Insert(0x177, &id), 0);
  CloseDictionary();
  Bytes index = Index(), records = Records(), data = Data();
  OpenSegmentDictionary(0);
  ASSERT_EQ(Insert(0x177, &again), 0);  // through the tree: the cache is cold
  EXPECT_EQ(again, id);
  EXPECT_EQ(dict_->Find(0x277, &again), lgv::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(dict_->Find(0x78, &again), lgv::LGV_E_OBJECT_NOT_FOUND);
  CloseDictionary();
  EXPECT_EQ(Index(), index);
  EXPECT_EQ(Records(), records);
  EXPECT_EQ(Data(), data);
}

TEST_F(IndexTreeTest, ArgumentErrors) {
  uint64_t id = 0;
  EXPECT_EQ(dict_->FindOrInsert(0, 0, 0, 5, "n", 1, &id), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->FindOrInsert(1, 0, 0, 5, nullptr, 1, &id), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->FindOrInsert(1, 0, 0, 5, "n", 0, &id), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->Find(0, &id), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->Find(1, nullptr), lgv::LGV_E_INVALID_ARG);
  cLockGuard g(dict_->Lock());
  uint32_t v = 0;
  EXPECT_EQ(dict_->ReadSlot(15, 0, &v), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->WriteSlot(0x8000000F, 0, 1), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->ReadSlot(1040, 0, &v), lgv::LGV_E_READ_FAILED);  // past the end
}

// A record keeps its name's length in 16 bits: the longest name that fits
// is stored and read back whole, one byte more is refused and creates
// nothing (it would be stored as a name of length 0).
TEST_F(IndexTreeTest, NamesUpToTheLengthARecordHoldsAndNotOneByteMore) {
  const std::string longest(lgv::objrec::MAX_NAME_LENGTH, 'a');
  const std::string over(size_t(lgv::objrec::MAX_NAME_LENGTH) + 1, 'b');
  ASSERT_EQ(longest.size(), 65535u);
  uint64_t id = 0;
  ASSERT_EQ(dict_->FindOrInsert(7, 0, 0, 5, longest.data(), uint32_t(longest.size()), &id), 0);
  std::string back(longest.size(), '\0');
  uint32_t length = 0;
  ASSERT_EQ(dict_->GetObjectInfo(id, back.data(), uint32_t(back.size()), &length, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(length, longest.size());
  EXPECT_EQ(back, longest);
  uint64_t refused = 0;
  EXPECT_EQ(dict_->FindOrInsert(9, 0, 0, 5, over.data(), uint32_t(over.size()), &refused), lgv::LGV_E_INVALID_SIZE);
  EXPECT_EQ(dict_->Find(9, &refused), lgv::LGV_E_OBJECT_NOT_FOUND);
  ASSERT_EQ(dict_->Find(7, &refused), 0);
  EXPECT_EQ(refused, id);
}

TEST_F(IndexTreeTest, NextObjectVisitsEveryNamedObjectOnce) {
  uint64_t id = 0;
  EXPECT_EQ(dict_->NextObject(0, &id), lgv::LGV_E_OBJECT_NOT_FOUND);
  std::set<uint64_t> created;
  const uint64_t hashes[] = {0x10, 0x110, 0x1110, 0x3110, 0x7F, 0xFF, 0x5A5A5A5A00000001ull, 0x5A5A5A5B00000001ull};
  for (uint64_t h : hashes) {
    ASSERT_EQ(Insert(h, &id), 0);
    created.insert(id);
  }
  uint64_t anonymous = 0;
  {
    cLockGuard g(dict_->Lock());
    ASSERT_EQ(dict_->AppendObjectRecord(nullptr, 0, 0, 0, 0, 5, &anonymous), 0);
  }
  std::set<uint64_t> seen;
  uint64_t previous = 0;
  lgv::tResult r;
  while ((r = dict_->NextObject(previous, &id)) == 0) {
    EXPECT_TRUE(seen.insert(id).second) << id;
    ASSERT_LE(seen.size(), created.size());
    previous = id;
  }
  EXPECT_EQ(r, lgv::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(seen, created);
  // Ids that no slot holds are never matched.
  for (uint64_t unknown : {anonymous, Id(1, 9), Id(500, 0)})
    EXPECT_EQ(dict_->NextObject(unknown, &id), lgv::LGV_E_OBJECT_NOT_FOUND);
}

// The walk is kept between calls and resumed when it stands on the previous
// object; otherwise it is found again by the previous object's hash. Either
// way, objects made while a walk runs (splits of the very node it stands
// in among them) never make it repeat or lose one that was there before.
TEST_F(IndexTreeTest, NextObjectResumedOrFoundAgainAcrossInserts) {
  std::mt19937_64 rng(0x5EED);
  std::set<uint64_t> before;
  uint64_t id = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(Insert(rng() | 1, &id), 0);
    before.insert(id);
  }
  struct Case {
    const char* what;
    bool interleave;  // a second walk between every two steps of the first
    int insertEvery;  // 0: no inserts while walking
  };
  const Case cases[] = {{"resumed", false, 0},
                        {"found again after another walk's step", true, 0},
                        {"resumed across inserts", false, 3},
                        {"found again across inserts", true, 2}};
  for (const Case& c : cases) {
    std::multiset<uint64_t> seen;
    uint64_t previous = 0, other = 0;
    lgv::tResult r;
    int step = 0;
    while ((r = dict_->NextObject(previous, &id)) == 0) {
      seen.insert(id);
      previous = id;
      ASSERT_LE(seen.size(), 2000u) << c.what;
      if (c.interleave) (void)dict_->NextObject(other, &other);
      if (c.insertEvery != 0 && ++step % c.insertEvery == 0) {
        ASSERT_EQ(Insert(rng() | 1, &id), 0);
      }
    }
    EXPECT_EQ(r, lgv::LGV_E_OBJECT_NOT_FOUND) << c.what;
    for (uint64_t b : before) EXPECT_EQ(seen.count(b), 1u) << c.what << ": " << b;
    for (uint64_t s : seen) EXPECT_EQ(seen.count(s), 1u) << c.what << ": " << s;
  }
}

// Damaged slots in a tree that is otherwise sound.
TEST_F(IndexTreeTest, DamagedSlots) {
  uint64_t id = 0;
  ASSERT_EQ(Insert(0x42, &id), 0);
  CloseDictionary();
  struct Case {
    const char* what;
    uint32_t slotValue;
    lgv::tResult find, insert, next;
  };
  const Case cases[] = {
      {"child link below the header", 0x8000000F, lgv::LGV_E_INVALID_ARG, lgv::LGV_E_INVALID_ARG,
       lgv::LGV_E_INVALID_ARG},
      {"record beyond the count", 7, lgv::LGV_E_READ_FAILED, lgv::LGV_E_READ_FAILED, 0},
      {"child past the end", 0x80000000 | 5000, lgv::LGV_E_READ_FAILED, lgv::LGV_E_READ_FAILED, lgv::LGV_E_READ_FAILED},
      // Links back to the root in slots 0x42 and 0: every walk cycles
      // through slot 0 and ends at the level bound.
      {"link to the root", 0x80000010, lgv::LGV_E_DAMAGED, lgv::LGV_E_DAMAGED, lgv::LGV_E_DAMAGED},
  };
  Bytes sound = Index();
  for (const Case& c : cases) {
    Bytes index = sound;
    for (int i = 0; i < 4; ++i) index[16 + 4 * 0x42 + i] = uint8_t(c.slotValue >> (8 * i));
    if (c.slotValue == 0x80000010)
      for (int i = 0; i < 4; ++i) index[16 + i] = uint8_t(c.slotValue >> (8 * i));
    // Written while the dictionary is open: Open itself finds such slots
    // (damage_recovery_test.cpp); here the walks meet them.
    WriteFile("objbt.dat", sound);
    OpenSegmentDictionary(0);
    WriteFile("objbt.dat", index);
    uint64_t out = 0;
    EXPECT_EQ(dict_->Find(0x42, &out), c.find) << c.what;
    EXPECT_EQ(dict_->FindOrInsert(0x42, 0, 0, 5, "n", 1, &out), c.insert) << c.what;
    lgv::tResult next = dict_->NextObject(0, &out);
    if (c.next == 0) {
      EXPECT_EQ(next, 0) << c.what;  // the walk hands out the number; reading it fails
      EXPECT_EQ(dict_->GetObjectInfo(out, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
                lgv::LGV_E_READ_FAILED);
    } else {
      EXPECT_EQ(next, c.next) << c.what;
    }
    CloseDictionary();
  }
}

// An index made anew while the records stay: old names get new records.
// One damaged header field over a tree that names the records: the header
// is repaired and the tree kept, so the old name finds its old id and no
// second object is made for it.
TEST_F(IndexTreeTest, RepairedIndexHeaderKeepsTheTree) {
  uint64_t first = 0, second = 0;
  ASSERT_EQ(Insert(0x99, &first), 0);
  CloseDictionary();
  Bytes index = Index();
  index[4] = 20;  // header size 20
  WriteFile("objbt.dat", index);
  OpenSegmentDictionary(0);
  EXPECT_EQ(dict_->Find(0x99, &second), 0);
  EXPECT_EQ(second, first);
  ASSERT_EQ(Insert(0x99, &second), 0);
  EXPECT_EQ(second, Id(1, 0));
  CloseDictionary();
  index[4] = 16;
  EXPECT_EQ(Index(), index);
}

// Node offsets must fit in 31 bits: an index whose space is used up to
// 2 GiB refuses to grow instead of writing links that point elsewhere.
TEST_F(IndexTreeTest, IndexSpaceEndsAtTwoGigabytes) {
  uint64_t id = 0;
  ASSERT_EQ(Insert(0x01, &id), 0);
  CloseDictionary();
  Bytes index = Index();
  uint64_t end = 0x80000000ull - 32;
  for (int i = 0; i < 8; ++i) index[8 + i] = uint8_t(end >> (8 * i));
  // Written while open: Open would take an end this far past the file for a
  // damaged field. Every allocation reads the header from the file.
  OpenSegmentDictionary(0);
  WriteFile("objbt.dat", index);
  EXPECT_EQ(Insert(0x101, &id), lgv::LGV_E_OUT_OF_SPACE);  // a 64-byte node does not fit
  EXPECT_EQ(dict_->Find(0x01, &id), 0);
  EXPECT_EQ(id, Id(1, 0));
}

// The index as the written procedure builds it: one split per level, each
// node appended at the end when it is made. Whatever the writes are grouped
// into, the file must end up holding these bytes.
class cSplitPerLevelModel {
 public:
  cSplitPerLevelModel() : file_(1040, 0) {
    Store(0, 0x5442444F);
    Store(4, 16);
    Store(8, 1040);
  }
  // Returns the record number of hash, appending a record when it is new.
  uint32_t Insert(uint64_t hash) {
    uint32_t node = 16;
    uint64_t key = hash;
    for (uint32_t level = 0;; ++level) {
      const uint32_t bits = cObjectDictionary::BitsAtLevel(level);
      const uint32_t at = node + 4 * uint32_t(key & ((1u << bits) - 1));
      const uint32_t v = Load(at);
      if (v == 0) {
        hashes_.push_back(hash);
        Store(at, uint32_t(hashes_.size()));
        return uint32_t(hashes_.size());
      }
      if (!(v & 0x80000000u)) {
        if (hashes_[v - 1] == hash) return v;
        const uint32_t child = uint32_t(file_.size());
        file_.resize(file_.size() + (4u << cObjectDictionary::BitsAtLevel(level + 1)), 0);
        Store(8, uint32_t(file_.size()));
        Store(child + 4 * cObjectDictionary::SlotOfRecordAtLevel(level + 1, hashes_[v - 1]), v);
        Store(at, child | 0x80000000u);
        node = child;
      } else {
        node = v & 0x7FFFFFFF;
      }
      key >>= bits;
    }
  }
  const Bytes& File() const { return file_; }

 private:
  uint32_t Load(uint32_t at) const { return Get32(file_, at); }
  void Store(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file_[at + i] = uint8_t(v >> (8 * i));
  }
  Bytes file_;
  std::vector<uint64_t> hashes_;
};

// Hashes that share long runs of low bits (deep chains of new nodes, some
// across page boundaries of the file), repeated hashes, and plain ones.
TEST_F(IndexTreeTest, InsertsGiveTheBytesOfOneSplitPerLevel) {
  std::mt19937_64 random(20261224);
  cSplitPerLevelModel model;
  std::vector<uint64_t> inserted;
  for (int i = 0; i < 6000; ++i) {
    uint64_t hash = random();
    const uint64_t shared = random() % 4;
    // Low bits from a few patterns: from one in four down to plain hashes.
    if (shared == 0) hash = (hash & ~0xFFFFFFull) | 0x5A5A5A;
    if (shared == 1) hash = (hash & ~0xFFFFull) | (random() % 8);
    if (i % 7 == 6) hash = inserted[random() % inserted.size()];
    if (hash == 0) continue;
    inserted.push_back(hash);
    uint64_t id = 0;
    ASSERT_EQ(Insert(hash, &id), 0) << i;
    ASSERT_EQ(uint32_t(id), model.Insert(hash)) << i;
  }
  const Bytes index = Index();
  ASSERT_EQ(index.size(), model.File().size());
  // Every page boundary inside the file lies in some allocation unless one
  // starts right at it: chains were written across boundaries.
  EXPECT_GT(index.size(), 3 * 4096u);
  EXPECT_TRUE(index == model.File());
  CloseDictionary();
  OpenSegmentDictionary(0);
  for (uint64_t hash : inserted) {
    uint64_t id = 0;
    ASSERT_EQ(dict_->Find(hash, &id), 0);
    EXPECT_EQ(uint32_t(id), WalkFile(index, hash).record);
  }
  EXPECT_TRUE(Index() == model.File());  // Open kept the file as it was
}

}  // namespace
}  // namespace lgvtest
