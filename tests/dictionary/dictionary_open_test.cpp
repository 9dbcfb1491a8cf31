// Opening a dictionary over its three files: what new, foreign and damaged
// headers become, the sizes and flags kept, and the record cache.

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

using lgv::cLockGuard;
using lgv::cObjectDictionary;

const Bytes kPldb29 = {'P', 'L', 'D', 'B', 12, 0, 0, 0, 29, 0, 0, 0};

Bytes FreshIndex() {
  Bytes b = {'O', 'D', 'B', 'T'};
  Put32(b, 16);
  Put64(b, 1040);
  b.resize(1040, 0);
  return b;
}

class DictionaryOpenTest : public DictionaryFixture {};

TEST_F(DictionaryOpenTest, EmptyFilesBecomeANewDictionary) {
  auto d = OpenDictionary(7);
  ASSERT_NE(d, nullptr);
  {
    cLockGuard g(d->Lock());
    EXPECT_EQ(d->Flags(), 0x101u);
    EXPECT_EQ(d->IndexHeaderSize(), 16u);
    EXPECT_EQ(d->DictionaryId(), 7u);
    EXPECT_EQ(d->DataFileSize(), 4u);
    EXPECT_EQ(d->IndexFileSize(), 1040u);
    EXPECT_EQ(d->RecordFileSize(), 12u);
  }
  EXPECT_NE(d->IndexFile(), nullptr);
  EXPECT_NE(d->DataFile(), nullptr);
  EXPECT_NE(d->RecordStoreFile(), nullptr);
  d.reset();
  EXPECT_EQ(Data(), (Bytes{'O', 'D', 'B', 'O'}));
  EXPECT_EQ(Index(), FreshIndex());
  EXPECT_EQ(Records(), kPldb29);
}

TEST_F(DictionaryOpenTest, DataFileMagic) {
  struct Case {
    Bytes before, after;
    lgv::tResult result;
    uint32_t flags;
  };
  const Case cases[] = {
      {{'O', 'D', 'B', 'D', 1, 2}, {'O', 'D', 'B', 'D', 1, 2}, 0, 0x1},
      {{'O', 'D', 'B', 'O', 1, 2}, {'O', 'D', 'B', 'O', 1, 2}, 0, 0x101},
      // Other bytes with blocks behind them and no record vouching for the
      // file: damaged, and not written.
      {{'X', 'D', 'B', 'D', 1, 2}, {'X', 'D', 'B', 'D', 1, 2}, lgv::LGV_E_DAMAGED, 0},
      {{'O', 'D'}, {'O', 'D', 'B', 'O'}, 0, 0x101},            // short: no block to lose
      {{'X', 'Y', 'Z', 'W'}, {'O', 'D', 'B', 'O'}, 0, 0x101},  // the magic alone
  };
  for (const Case& c : cases) {
    WriteFile("objdt.dat", c.before);
    lgv::tResult r = 1;
    auto d = OpenDictionary(0, &r);
    EXPECT_EQ(r, c.result);
    if (c.result == 0) {
      ASSERT_NE(d, nullptr);
      cLockGuard g(d->Lock());
      EXPECT_EQ(d->Flags(), c.flags);
      EXPECT_EQ(d->DataFileSize(), c.after.size());
    }
    d.reset();
    EXPECT_EQ(Data(), c.after);
  }
}

// A header that is not {"ODBT", 16, end >= 1040} over bytes no tree could
// hold is damage: Open names the index and writes nothing to it. A node area
// of zeros only (an Open cut off between header and root) holds no tree and
// is formatted.
TEST_F(DictionaryOpenTest, IndexHeaderOverForeignBytesIsDamage) {
  Bytes tail(100, 0xEE);
  struct Case {
    const char* what;
    Bytes header;
  };
  Bytes wrongSize = {'O', 'D', 'B', 'T'};
  Put32(wrongSize, 20);
  Put64(wrongSize, 2000);
  Bytes wrongMagic = {'O', 'D', 'B', 'X'};
  Put32(wrongMagic, 16);
  Put64(wrongMagic, 2000);
  Bytes noRoot = {'O', 'D', 'B', 'T'};
  Put32(noRoot, 16);
  Put64(noRoot, 16);
  const Case cases[] = {{"header size 20", wrongSize}, {"magic", wrongMagic}, {"root incomplete", noRoot}};
  for (const Case& c : cases) {
    Bytes file = c.header;
    file.resize(1040, 0xAA);
    file.insert(file.end(), tail.begin(), tail.end());
    WriteFile("objbt.dat", file);
    lgv::tResult r = 0;
    lgv::cStoreFile* files[3] = {};
    const char16_t* names[3] = {u"objbt.dat", u"objdt.dat", u"objid.dat"};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(helper_->OpenFile(names[i], 0, 1, 1, &files[i]), 0);
    uint32_t damaged = 0;
    {
      cObjectDictionary d;
      r = d.Open(files[0], files[1], 0, files[2], {}, &damaged);
    }
    for (auto*& f : files) lgv::ReleaseFile(f);
    EXPECT_EQ(r, lgv::LGV_E_DAMAGED) << c.what;
    EXPECT_EQ(damaged, lgv::DICT_DAMAGED_INDEX) << c.what;
    EXPECT_EQ(Index(), file) << c.what;
  }
  Bytes zeros = noRoot;
  zeros.resize(1040, 0);
  WriteFile("objbt.dat", zeros);
  auto d = OpenDictionary();
  ASSERT_NE(d, nullptr);
  d.reset();
  EXPECT_EQ(Index(), FreshIndex());
}

// An Open cut off after the root's allocation was recorded but before all of
// its zeros were written leaves {"ODBT", 16, 1040} over a file shorter than
// 1040 bytes. The root is completed; otherwise every slot past the file's end
// would fail to read for good.
TEST_F(DictionaryOpenTest, RootCutShortIsCompleted) {
  for (size_t rootBytes : {size_t(0), size_t(512), size_t(1020)}) {
    Bytes file = FreshIndex();
    file.resize(16 + rootBytes);
    WriteFile("objbt.dat", file);
    std::filesystem::remove(Path("objid.dat"));
    std::filesystem::remove(Path("objdt.dat"));
    auto d = OpenDictionary();
    ASSERT_NE(d, nullptr) << rootBytes;
    {
      cLockGuard g(d->Lock());
      EXPECT_EQ(d->IndexFileSize(), 1040u) << rootBytes;
    }
    const char16_t name[] = u"x";
    uint64_t id = 0, found = 0;
    EXPECT_EQ(d->FindOrInsert(0x12345678000000FFull, 0, 0, 1, name, 2, &id), 0) << rootBytes;  // last root slot
    EXPECT_EQ(d->Find(0x12345678000000FFull, &found), 0) << rootBytes;
    EXPECT_EQ(found, id);
    d.reset();
    Bytes expected = FreshIndex();
    expected[16 + 4 * 0xFF] = 1;
    EXPECT_EQ(Index(), expected) << rootBytes;
  }

  // A file that cannot be written now opens as it is.
  Bytes cut = FreshIndex();
  cut.resize(16 + 512);
  WriteFile("objbt.dat", cut);
  lgv::cStoreFile* files[3] = {};
  const char16_t* names[3] = {u"objbt.dat", u"objdt.dat", u"objid.dat"};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(helper_->OpenFile(names[i], 0, 0, 0, &files[i]), 0);
  {
    cObjectDictionary d;
    EXPECT_EQ(d.Open(files[0], files[1], 0, files[2]), 0);
  }
  EXPECT_EQ(Index(), cut);
}

TEST_F(DictionaryOpenTest, ValidFilesAreKeptAsTheyAre) {
  Bytes index = FreshIndex();
  index[8] = 0x50;  // allocated end 1104: a 64-byte node after the root
  index.resize(1104, 0);
  WriteFile("objbt.dat", index);
  Bytes records = kPldb29;
  Bytes rec = RecordBytes(0x1234, 0, 4, 1, 1, 5);
  records.insert(records.end(), rec.begin(), rec.end());
  WriteFile("objid.dat", records);
  WriteFile("objdt.dat", {'O', 'D', 'B', 'D', 'x'});
  auto d = OpenDictionary();
  ASSERT_NE(d, nullptr);
  {
    cLockGuard g(d->Lock());
    EXPECT_EQ(d->IndexFileSize(), 1104u);
    EXPECT_EQ(d->RecordFileSize(), 41u);
    EXPECT_EQ(d->RecordCount(), 1u);
    EXPECT_EQ(d->DataFileSize(), 5u);
  }
  d.reset();
  EXPECT_EQ(Index(), index);
  EXPECT_EQ(Records(), records);
}

// A record file that holds other records than 29-byte ones is damage: the
// open fails and the records stay as they are for the caller to set aside.
TEST_F(DictionaryOpenTest, RecordFileOfAnotherRecordSizeIsNeverEmptied) {
  Bytes records(12 + 60, 0x11);
  const Bytes header = {'P', 'L', 'D', 'B', 12, 0, 0, 0, 30, 0, 0, 0};
  std::copy(header.begin(), header.end(), records.begin());
  WriteFile("objid.dat", records);
  auto d = OpenDictionary();
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(Records(), records);
}

TEST_F(DictionaryOpenTest, MissingFileIsAnInvalidArgument) {
  lgv::cStoreFile* index = nullptr;
  ASSERT_EQ(helper_->OpenFile(u"objbt.dat", 0, 1, 1, &index), 0);
  cObjectDictionary d;
  EXPECT_EQ(d.Open(index, nullptr, 0, nullptr), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(d.IndexFile(), nullptr);
  lgv::ReleaseFile(index);
}

// A write fault while stamping leaves the caller with the files.
TEST_F(DictionaryOpenTest, WriteFaultsFailTheOpenAndKeepNothing) {
  for (uint64_t at = 1; at <= 3; ++at) {
    std::filesystem::remove(Path("objbt.dat"));
    std::filesystem::remove(Path("objdt.dat"));
    std::filesystem::remove(Path("objid.dat"));
    lgv::cStoreFile* index = nullptr;
    lgv::cStoreFile* records = nullptr;
    lgv::cStoreFile* data = nullptr;
    ASSERT_EQ(helper_->OpenFile(u"objbt.dat", 0, 1, 1, &index), 0);
    ASSERT_EQ(helper_->OpenFile(u"objid.dat", 0, 1, 1, &records), 0);
    ASSERT_EQ(helper_->OpenFile(u"objdt.dat", 0, 1, 1, &data), 0);
    tessel::host::FaultPlan plan;
    plan.scope = tessel::host::FaultPlan::FILE_IO;
    plan.failAt = 2 * at;  // the even calls are the writes after a failed read
    plan.forever = true;
    tessel::host::SetFaultPlan(plan);
    {
      cObjectDictionary d;
      lgv::tResult r = d.Open(index, data, 0, records);
      tessel::host::ClearFaultPlan();
      EXPECT_LT(r, 0) << at;
      EXPECT_EQ(d.IndexFile(), nullptr);
      EXPECT_EQ(d.DataFile(), nullptr);
      EXPECT_EQ(d.RecordStoreFile(), nullptr);
    }
    lgv::ReleaseFile(index);
    lgv::ReleaseFile(records);
    lgv::ReleaseFile(data);
  }
}

TEST_F(DictionaryOpenTest, CacheKeepsIdsWithEqualLowBytesApart) {
  auto d = OpenDictionary(3);
  ASSERT_NE(d, nullptr);
  cLockGuard g(d->Lock());
  lgv::ObjectRecord a, b;
  a.nameHash = 0x1100;  // slot 0x00
  a.type = 1;
  b.nameHash = 0x2201;  // slot 0x01
  b.type = 2;
  d->CacheStore(a, Id(1, 3));
  d->CacheStore(b, Id(257, 3));  // same low byte of the low word as id 1
  lgv::ObjectRecord out;
  EXPECT_FALSE(d->CacheFindById(Id(1, 3), &out));
  ASSERT_TRUE(d->CacheFindById(Id(257, 3), &out));
  EXPECT_EQ(out.type, 2);
  EXPECT_FALSE(d->CacheFindById(Id(257, 4), &out));
  uint64_t id = 0;
  ASSERT_TRUE(d->CacheFindByHash(0x1100, &id));  // the record's slot is still there
  EXPECT_EQ(id, Id(1, 3));
  EXPECT_FALSE(d->CacheFindByHash(0x3300, &id));  // same slot, other hash
  uint32_t hits = d->CacheHits(), misses = d->CacheMisses();
  EXPECT_FALSE(d->CacheFindByHash(0, &id));
  EXPECT_FALSE(d->CacheFindById(0, &out));
  EXPECT_EQ(d->CacheHits(), hits);
  EXPECT_EQ(d->CacheMisses(), misses);
  EXPECT_EQ(hits, 2u);
  EXPECT_EQ(misses, 3u);
}

}  // namespace
}  // namespace lgvtest
