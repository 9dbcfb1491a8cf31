// What Open does with each damaged file of a dictionary: one damaged header
// field over consistent content is repaired to its bytes, anything it cannot
// recognise is reported (per file) and left unwritten, and a fresh or short
// file is rebuilt or zero-padded from the others so that no id and no data
// offset something still names is handed out again.

#include <set>

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

using lgv::cLockGuard;
using lgv::cObjectDictionary;

class DamageRecoveryTest : public DictionaryFixture {
 protected:
  // 30 named objects, every fifth with a property, in a plain data file;
  // hashes chosen so that the tree has nodes below the root.
  void Populate() {
    WriteFile("objdt.dat", {'O', 'D', 'B', 'D'});
    OpenSegmentDictionary(0);
    for (uint32_t i = 0; i < 30; ++i) {
      const uint64_t hash = 0x1000000000000ull * (i + 1) + (i % 6) * 0x100 + 0x42;  // low byte shared
      const std::string name = "name" + std::to_string(i);
      uint64_t id = 0;
      ASSERT_EQ(dict_->FindOrInsert(hash, 0, 1, 5, name.data(), uint32_t(name.size()), &id), 0);
      ASSERT_EQ(id, Id(i + 1, 0));
      if (i % 5 == 0) {
        ASSERT_EQ(dict_->SetObjectProperty(id, "value", 5, 7), 0);
      }
      hashes_.push_back(hash);
      names_.push_back(name);
    }
    CloseDictionary();
    base_[0] = Index();
    base_[1] = Records();
    base_[2] = Data();
  }
  void Restore() {
    for (int f = 0; f < 3; ++f) WriteFile(kNames[f], base_[f]);
  }
  // Open over the fixture's files with options; the dictionary or null, the
  // result and the damaged mask.
  std::unique_ptr<cObjectDictionary> OpenWith(const lgv::cDictionaryOpenOptions& options, lgv::tResult* r,
                                              uint32_t* damaged, bool writable = true) {
    lgv::cStoreFile* files[3] = {};
    const char16_t* names[3] = {u"objbt.dat", u"objid.dat", u"objdt.dat"};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(helper_->OpenFile(names[i], 0, writable ? 1 : 0, writable ? 1 : 0, &files[i]), 0);
    auto d = std::make_unique<cObjectDictionary>();
    *r = d->Open(files[0], files[2], 0, files[1], options, damaged);
    if (*r < 0) {
      for (auto*& f : files) lgv::ReleaseFile(f);
      return nullptr;
    }
    return d;
  }
  // Every old object reads back: found by its hash with its id, its name,
  // its property.
  void ExpectAllIntact(cObjectDictionary* d, const char* what) {
    for (size_t i = 0; i < hashes_.size(); ++i) {
      uint64_t id = 0;
      EXPECT_EQ(d->Find(hashes_[i], &id), 0) << what << " " << i;
      EXPECT_EQ(id, Id(uint32_t(i + 1), 0)) << what << " " << i;
      char name[32] = {};
      uint32_t length = 0;
      EXPECT_EQ(
          d->GetObjectInfo(Id(uint32_t(i + 1), 0), name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), 0)
          << what;
      EXPECT_EQ(std::string(name, length), names_[i]) << what;
      if (i % 5 == 0) {
        char value[8] = {};
        EXPECT_EQ(d->GetObjectProperty(Id(uint32_t(i + 1), 0), value, sizeof value, &length, 7), 0) << what;
        EXPECT_EQ(std::string(value, length), "value") << what;
      }
    }
  }

  static constexpr const char* kNames[3] = {"objbt.dat", "objid.dat", "objdt.dat"};
  std::vector<uint64_t> hashes_;
  std::vector<std::string> names_;
  Bytes base_[3];
};

// One bit flipped in a header field over content that agrees with the other
// files: the header gets its bytes back and every object reads as before.
TEST_F(DamageRecoveryTest, OneDamagedHeaderFieldIsRepairedToItsBytes) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  struct Case {
    const char* what;
    int file;
    size_t at;
    uint8_t mask;
  };
  const Case cases[] = {
      {"index magic", 0, 0, 0x01},
      {"index magic, last byte", 0, 3, 0x20},
      {"index header size", 0, 4, 0x08},
      {"index end cutting nodes off", 0, 9, 0x04},
      {"index end off the node grid", 0, 8, 0x01},
      {"index end far past the file", 0, 11, 0x10},
      {"records magic", 1, 2, 0x10},
      {"records header size", 1, 4, 0x01},
      {"records record size", 1, 8, 0x02},
      {"data magic, first byte", 2, 0, 0x40},
      {"data magic, form byte", 2, 3, 0x02},
  };
  for (const Case& c : cases) {
    Restore();
    Bytes b = base_[c.file];
    b[c.at] ^= c.mask;
    WriteFile(kNames[c.file], b);
    lgv::tResult r = 1;
    uint32_t damaged = 0;
    auto d = OpenWith({}, &r, &damaged);
    ASSERT_EQ(r, 0) << c.what;
    ExpectAllIntact(d.get(), c.what);
    d.reset();
    EXPECT_EQ(Index(), base_[0]) << c.what;
    EXPECT_EQ(Records(), base_[1]) << c.what;
    EXPECT_EQ(Data(), base_[2]) << c.what;
  }
}

// What no repair can vouch for is reported per file, and neither that file
// nor any other is written.
TEST_F(DamageRecoveryTest, UnrecognisedContentIsReportedAndLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  struct Case {
    const char* what;
    int file;
    size_t at;
    Bytes bytes;
    uint32_t damaged;
    size_t appended = 0;  // bytes of 0x5A appended to the file
  };
  const Case cases[] = {
      {"index slots with links past the end", 0, 16 + 4 * 0x10, Bytes(8, 0xFF), lgv::DICT_DAMAGED_INDEX},
      {"index slot with an impossible record number", 0, 16 + 4 * 0x11, {0, 0, 0, 0x40}, lgv::DICT_DAMAGED_INDEX},
      // Far above the 30 records and every other number: a damaged slot,
      // not lost records (padding to it would add 30 MB of zeros).
      {"index slot naming a record far past the others", 0, 16 + 4 * 0x12, {0, 0, 0x10, 0}, lgv::DICT_DAMAGED_INDEX},
      {"index header over text", 0, 0, Bytes(16, 'x'), 0},  // repairable: the node area is sound
      // Headers are metadata: whole records, and records that refer into
      // the data file, vouch for the files, whose headers are repaired.
      {"records header over text", 1, 0, Bytes(12, 'x'), 0},
      {"data magic over text", 2, 0, {'#', '!', 's', 'h'}, 0},
      {"two data magic bytes", 2, 1, {'X', 'X'}, 0},
      {"records header over text, a partial record behind it", 1, 0, Bytes(12, 'x'), lgv::DICT_DAMAGED_RECORDS, 5},
  };
  for (const Case& c : cases) {
    Restore();
    Bytes b = base_[c.file];
    std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + long(c.at));
    b.insert(b.end(), c.appended, 0x5A);
    WriteFile(kNames[c.file], b);
    lgv::tResult r = 1;
    uint32_t damaged = 0;
    auto d = OpenWith({}, &r, &damaged);
    if (c.damaged == 0) {
      ASSERT_EQ(r, 0) << c.what;
      ExpectAllIntact(d.get(), c.what);
      continue;
    }
    EXPECT_EQ(r, lgv::LGV_E_DAMAGED) << c.what;
    EXPECT_EQ(damaged, c.damaged) << c.what;
    for (int f = 0; f < 3; ++f) EXPECT_EQ(ReadFile(kNames[f]), f == c.file ? b : base_[f]) << c.what << " " << f;
  }
}

// Fresh or short files made to agree with the others: a new index is rebuilt
// from the records; records the index names, or that the caller gave up, are
// zero-filled; data the records point at lies below every new block.
TEST_F(DamageRecoveryTest, FreshAndShortFilesAreRebuiltOrPadded) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  lgv::tResult r = 1;
  uint32_t damaged = 0;

  // The index made anew (deleted, emptied or set aside): every name is found
  // again under its old id.
  for (bool remove : {true, false}) {
    Restore();
    if (remove) {
      std::filesystem::remove(Path("objbt.dat"));
    } else {
      WriteFile("objbt.dat", {});
    }
    auto d = OpenWith({}, &r, &damaged);
    ASSERT_EQ(r, 0);
    ExpectAllIntact(d.get(), "rebuilt index");
    uint64_t id = 0;
    EXPECT_EQ(d->FindOrInsert(0x7777, 0, 1, 5, "new", 3, &id), 0);
    EXPECT_EQ(id, Id(31, 0));
  }

  // Records cut to 12 whole records and a part: the 13th keeps its bytes,
  // the rest up to the highest number the index names are zeros, and the
  // next object comes after them.
  Restore();
  Bytes records(base_[1].begin(), base_[1].begin() + 12 + 12 * 29 + 10);
  WriteFile("objid.dat", records);
  {
    auto d = OpenWith({}, &r, &damaged);
    ASSERT_EQ(r, 0);
    for (uint32_t n = 1; n <= 12; ++n) {
      uint64_t id = 0;
      EXPECT_EQ(d->Find(hashes_[n - 1], &id), 0);
      EXPECT_EQ(id, Id(n, 0));
    }
    uint64_t id = 0;
    EXPECT_EQ(d->FindOrInsert(hashes_[20], 0, 1, 5, "again", 5, &id), 0);  // lost: made anew
    EXPECT_EQ(id, Id(31, 0));
  }
  Bytes expected = records;
  expected.resize(12 + 30 * 29, 0);
  const Bytes after = Records();
  ASSERT_GE(after.size(), expected.size());
  EXPECT_EQ(Bytes(after.begin(), after.begin() + long(expected.size())), expected);

  // A new record file in place of a set-aside one with 40 records: ids up to
  // 40 stay given up.
  Restore();
  WriteFile("objid.dat", {});
  {
    lgv::cDictionaryOpenOptions options;
    options.givenUpRecords = 40;
    auto d = OpenWith(options, &r, &damaged);
    ASSERT_EQ(r, 0);
    uint64_t id = 0;
    EXPECT_EQ(d->FindOrInsert(0x7777, 0, 1, 5, "new", 3, &id), 0);
    EXPECT_EQ(id, Id(41, 0));
  }
  EXPECT_EQ(Records().size(), 12u + 41 * 29);

  // The data file cut in half: it is padded with zeros to the end the
  // records point at, names before the cut read as before, and a new name
  // lands above every old one.
  Restore();
  const size_t cut = base_[2].size() / 2;
  WriteFile("objdt.dat", Bytes(base_[2].begin(), base_[2].begin() + long(cut)));
  {
    auto d = OpenWith({}, &r, &damaged);
    ASSERT_EQ(r, 0);
    char name[32] = {};
    uint32_t length = 0;
    EXPECT_EQ(d->GetObjectInfo(Id(1, 0), name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(name, length), names_[0]);
    uint64_t id = 0;
    EXPECT_EQ(d->FindOrInsert(0x7777, 0, 1, 5, "fresh", 5, &id), 0);
    EXPECT_EQ(id, Id(31, 0));
    for (uint32_t n = 1; n <= 30; ++n) {
      length = 0;
      lgv::tResult info = d->GetObjectInfo(Id(n, 0), name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr);
      if (info == 0) {
        EXPECT_NE(std::string(name, length), "fresh") << n;
      }
    }
  }
  const Bytes data = Data();
  EXPECT_EQ(Bytes(data.begin(), data.begin() + long(cut)), Bytes(base_[2].begin(), base_[2].begin() + long(cut)));
  EXPECT_GE(data.size(), base_[2].size() + 5);
}

// Read-only files: a repairable header reads as repaired and nothing is
// written; a fresh index cannot be rebuilt, and finds then fail while reads
// by id still work.
TEST_F(DamageRecoveryTest, ReadOnlyOpenWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  lgv::cDictionaryOpenOptions readOnly;
  readOnly.mayWrite = false;
  struct Case {
    const char* what;
    int file;
    size_t at;
    uint8_t mask;
  };
  const Case cases[] = {{"index magic", 0, 1, 0x01}, {"records magic", 1, 0, 0x04}, {"data magic", 2, 2, 0x08}};
  for (const Case& c : cases) {
    Restore();
    Bytes b = base_[c.file];
    b[c.at] ^= c.mask;
    WriteFile(kNames[c.file], b);
    lgv::tResult r = 1;
    uint32_t damaged = 0;
    auto d = OpenWith(readOnly, &r, &damaged, false);
    ASSERT_EQ(r, 0) << c.what;
    ExpectAllIntact(d.get(), c.what);
    d.reset();
    for (int f = 0; f < 3; ++f) EXPECT_EQ(ReadFile(kNames[f]), f == c.file ? b : base_[f]) << c.what;
  }
}

// Bytes past the index's recorded end (appended by something else, or a
// header update that was lost) are never written over: the next node goes
// after them.
TEST_F(DamageRecoveryTest, NodesNeverGoOverBytesPastTheEnd) {
  ASSERT_NO_FATAL_FAILURE(Populate());
  Bytes index = base_[0];
  const Bytes junk(20, 0xA5);
  index.insert(index.end(), junk.begin(), junk.end());
  WriteFile("objbt.dat", index);
  lgv::tResult r = 1;
  uint32_t damaged = 0;
  auto d = OpenWith({}, &r, &damaged);
  ASSERT_EQ(r, 0);
  ExpectAllIntact(d.get(), "junk after the end");
  uint64_t id = 0;
  ASSERT_EQ(d->FindOrInsert(hashes_[0] ^ 0x1000000000000ull * 0x40, 0, 1, 5, "split", 5, &id), 0);  // splits
  d.reset();
  const Bytes after = Index();
  ASSERT_GT(after.size(), index.size());
  EXPECT_EQ(Bytes(after.begin() + long(base_[0].size()), after.begin() + long(index.size())), junk);
  // The header's end covers the junk and the new node after it.
  EXPECT_EQ(Get64(after, 8), after.size());
  EXPECT_GE(after.size(), (index.size() + 7) / 8 * 8 + 8);
}

}  // namespace
}  // namespace lgvtest
