// A damaged field never makes Open pad a file by gigabytes. Open pads a
// record file up to the record numbers the index names and a data file up
// to the ends the records name, so that no id and no offset still named is
// handed out again; a number or end that the other files cannot account for
// is a damaged field: its file is reported (and left unwritten), nothing is
// padded. Lost tails the files do account for are still padded.
//
// The growth bound below is what one damaged field may still ask for: the
// slack Open allows for what an interrupted writer leaves unnamed in a lost
// tail (about a thousand records, about a MiB of data) and one record's
// blocks. Before, a 4-byte overwrite padded objdt.dat to 1.2 GB and one bit
// of objbt.dat padded objid.dat to 0.97 GB.

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

using lgv::cObjectDictionary;

constexpr uint64_t kMaxGrowth = 4u << 20;

constexpr const char* kFiles[3] = {"objbt.dat", "objid.dat", "objdt.dat"};
constexpr size_t RECORD = 29;
inline size_t RecordAt(uint32_t number) { return 12 + (number - 1) * RECORD; }

class PaddingBoundTest : public DictionaryFixture {
 protected:
  // count named objects in a plain data file; every third gets a property of
  // valueSize bytes. Hashes share low bytes, so the tree has nodes below the
  // root (link slots to damage).
  void Build(uint32_t count, uint32_t valueSize = 6) {
    names_.clear();
    for (const char* f : kFiles) std::filesystem::remove(Path(f));
    WriteFile("objdt.dat", {'O', 'D', 'B', 'D'});
    OpenSegmentDictionary(0);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t hash = 0x1000000000000ull * (i + 1) + (i % 5) * 0x100 + 0x42;
      const std::string name = "object-" + std::to_string(i);
      uint64_t id = 0;
      ASSERT_EQ(dict_->FindOrInsert(hash, 0, 1, 5, name.data(), uint32_t(name.size()), &id), 0);
      ASSERT_EQ(id, Id(i + 1, 0));
      if (i % 3 == 0) {
        const std::string value(valueSize, char('a' + i % 26));
        ASSERT_EQ(dict_->SetObjectProperty(id, value.data(), valueSize, 7), 0);
      }
      names_.push_back(name);
    }
    CloseDictionary();
    for (int f = 0; f < 3; ++f) base_[f] = ReadFile(kFiles[f]);
  }

  std::unique_ptr<cObjectDictionary> OpenWith(const lgv::cDictionaryOpenOptions& options, lgv::tResult* r,
                                              uint32_t* damaged) {
    lgv::cStoreFile* files[3] = {};
    const char16_t* names[3] = {u"objbt.dat", u"objid.dat", u"objdt.dat"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(helper_->OpenFile(names[i], 0, 1, 1, &files[i]), 0);
    auto d = std::make_unique<cObjectDictionary>();
    *damaged = 0;
    *r = d->Open(files[0], files[2], 0, files[1], options, damaged);
    if (*r < 0) {
      for (auto*& f : files) lgv::ReleaseFile(f);
      return nullptr;
    }
    return d;
  }

  std::string NameById(cObjectDictionary* d, uint32_t number) {
    char name[64] = {};
    uint32_t length = 0;
    if (d->GetObjectInfo(Id(number, 0), name, sizeof name, &length, nullptr, nullptr, nullptr, nullptr) != 0)
      return "<unreadable>";
    return std::string(name, length);
  }

  // After an Open over `before` (the three files as they were handed to
  // it): reported damage leaves every file as it was; a successful open
  // only grew them, each by at most kMaxGrowth, and every object but
  // `lostRecord` reads back by id. The verdict: the damaged mask, 0 when the
  // dictionary opened.
  uint32_t OpenAndCheck(const Bytes (&before)[3], uint32_t lostRecord, const std::string& what) {
    lgv::tResult r = 1;
    uint32_t damaged = 0;
    auto d = OpenWith({}, &r, &damaged);
    if (d == nullptr) {
      EXPECT_EQ(r, lgv::LGV_E_DAMAGED) << what;
      EXPECT_NE(damaged, 0u) << what;
      for (int f = 0; f < 3; ++f) EXPECT_EQ(ReadFile(kFiles[f]), before[f]) << what << ": " << kFiles[f];
      return damaged;
    }
    EXPECT_EQ(r, 0) << what;
    for (uint32_t n = 1; n <= names_.size(); ++n) {
      if (n != lostRecord) {
        EXPECT_EQ(NameById(d.get(), n), names_[n - 1]) << what << ": record " << n;
      }
    }
    d.reset();
    for (int f = 0; f < 3; ++f) {
      const Bytes now = ReadFile(kFiles[f]);
      EXPECT_GE(now.size(), before[f].size()) << what << ": " << kFiles[f];
      EXPECT_LE(now.size(), before[f].size() + kMaxGrowth) << what << ": " << kFiles[f];
      // Grown at the end; the index may gain nodes only past its end too.
      const size_t keep = std::min(now.size(), before[f].size());
      EXPECT_TRUE(std::equal(before[f].begin() + 16, before[f].begin() + long(keep), now.begin() + 16))
          << what << ": " << kFiles[f] << " rewritten";
    }
    return 0;
  }

  std::vector<std::string> names_;
  Bytes base_[3];
};

// Four bytes of a record overwritten: an end far past the data file is the
// record file's damage, never a reason to pad the data file; an end a little
// past it, or an implausible record, opens with the data file at most
// slightly longer.
TEST_F(PaddingBoundTest, DamagedRecordFieldsNeverPadTheDataFile) {
  struct Case {
    const char* what;
    uint32_t objects;
    uint32_t record;
    size_t field;      // offset in the record of the bytes written
    Bytes bytes;       // empty: the name offset becomes the data file's end + 100
    uint32_t damaged;  // expected mask; 0: opens
  };
  const Case cases[] = {
      // The measured case: a segment dictionary with one object.
      {"only record's name offset at 1.2 GB", 1, 1, 16, {0, 0, 0, 0x4A}, lgv::DICT_DAMAGED_RECORDS},
      {"last record's name offset at 1.2 GB", 30, 30, 16, {0, 0, 0, 0x4A}, lgv::DICT_DAMAGED_RECORDS},
      {"a middle record's name offset at 256 MB", 30, 14, 16, {0, 0, 0, 0x10}, lgv::DICT_DAMAGED_RECORDS},
      {"name offset just below 4 GB", 30, 2, 16, {0, 0, 0xFF, 0xFF}, lgv::DICT_DAMAGED_RECORDS},
      {"table offset at 2 GB", 30, 1, 24, {0, 0, 0xFF, 0x7F}, lgv::DICT_DAMAGED_RECORDS},
      {"only record's table offset at 64 MB", 1, 1, 24, {0x10, 0, 0, 0x04}, lgv::DICT_DAMAGED_RECORDS},
      // The table offset's top bytes and the count of a record without a table.
      {"table offset and count where none was", 30, 2, 25, {0, 0x20, 0x05, 0x05}, lgv::DICT_DAMAGED_RECORDS},
      {"name offset a little past the data", 30, 30, 16, {}, 0},
      {"name length, flags and type", 30, 30, 20, {0xFF, 0xFF, 0x01, 0x05}, 0},
      {"table count 255", 30, 1, 28, {0xFF}, 0},
      {"parent id", 30, 20, 8, {0x78, 0x56, 0x34, 0x12}, 0},  // implausible: refers to nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Build(c.objects));
    Bytes before[3] = {base_[0], base_[1], base_[2]};
    Bytes bytes = c.bytes;
    if (bytes.empty()) Put32(bytes, uint32_t(base_[2].size() + 100));
    std::copy(bytes.begin(), bytes.end(), before[1].begin() + long(RecordAt(c.record) + c.field));
    WriteFile("objid.dat", before[1]);
    EXPECT_EQ(OpenAndCheck(before, c.record, c.what), c.damaged);
  }
}

// Every bit of a few slots flipped, one at a time: record-number slots and
// child links. A number past the records is believed only when slots back
// it; one that would need tens of thousands of records is always reported
// as index damage, and nothing is written.
TEST_F(PaddingBoundTest, FlippedIndexSlotBitsNeverPadTheRecordFile) {
  for (uint32_t objects : {1u, 30u}) {
    ASSERT_NO_FATAL_FAILURE(Build(objects));
    std::vector<size_t> recordSlots, linkSlots;
    for (size_t at = 16; at + 4 <= base_[0].size(); at += 4) {
      const uint32_t v = Get32(base_[0], at);
      if (v == 0) continue;
      auto& slots = (v & 0x80000000u) ? linkSlots : recordSlots;
      if (slots.size() < 3) slots.push_back(at);
    }
    ASSERT_FALSE(recordSlots.empty());
    if (objects > 1) {
      ASSERT_FALSE(linkSlots.empty());
    }
    for (const auto* slots : {&recordSlots, &linkSlots}) {
      for (size_t at : *slots) {
        for (int bit = 0; bit < 32; ++bit) {
          const uint32_t old = Get32(base_[0], at);
          const uint32_t flipped = old ^ (1u << bit);
          const std::string what =
              std::to_string(objects) + " objects, slot at " + std::to_string(at) + ", bit " + std::to_string(bit);
          SCOPED_TRACE(what);
          Bytes before[3] = {base_[0], base_[1], base_[2]};
          for (int i = 0; i < 4; ++i) before[0][at + i] = uint8_t(flipped >> (8 * i));
          for (int f = 0; f < 3; ++f) WriteFile(kFiles[f], before[f]);
          // The object the slot named may no longer be found by its hash,
          // but every record still reads by id.
          const uint32_t damaged = OpenAndCheck(before, 0, what);
          if (!(flipped & 0x80000000u) && flipped > 0x10000) {
            EXPECT_EQ(damaged, lgv::DICT_DAMAGED_INDEX) << std::hex << flipped;
          } else if (damaged != 0) {
            EXPECT_EQ(damaged, lgv::DICT_DAMAGED_INDEX);
          }
        }
      }
    }
  }
}

// Lost tails the other files account for are still padded, so that no id
// and no offset that something names is reused: records cut while
// anonymous objects (which have no slot) lay among the lost ones; a data
// file cut below tables whose values are large and moved; a fresh data file
// standing for a set-aside one that held more than a MiB of values.
TEST_F(PaddingBoundTest, LostTailsTheFilesAccountForAreStillPadded) {
  lgv::tResult r = 1;
  uint32_t damaged = 0;

  // 30 named objects, 500 anonymous ones, one more named (record 531); the
  // record file then loses all but 10 records.
  ASSERT_NO_FATAL_FAILURE(Build(30));
  {
    OpenSegmentDictionary(0);
    lgv::cLockGuard g(dict_->Lock());
    for (int i = 0; i < 500; ++i) {
      uint64_t id = 0;
      ASSERT_EQ(dict_->AppendObjectRecord(nullptr, 0, 0, 0, 0, 5, &id), 0);
    }
    uint64_t id = 0;
    ASSERT_EQ(dict_->FindOrInsert(0x77770042, 0, 1, 5, "late", 4, &id), 0);
    ASSERT_EQ(id, Id(531, 0));
  }
  CloseDictionary();
  {
    Bytes records = Records();
    records.resize(RecordAt(11));
    WriteFile("objid.dat", records);
    auto d = OpenWith({}, &r, &damaged);
    ASSERT_EQ(r, 0);
    for (uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(NameById(d.get(), n), names_[n - 1]);
    uint64_t id = 0;
    ASSERT_EQ(d->FindOrInsert(0x12340042, 0, 1, 5, "new", 3, &id), 0);
    EXPECT_EQ(id, Id(532, 0));
  }
  CloseDictionary();

  // 300 values of 1000 bytes grown to 4000 (each moved, its old block given
  // up), then ten more names; the data file then loses nine tenths, more
  // than a MiB, where tables, names and values lay.
  ASSERT_NO_FATAL_FAILURE(Build(900, 1000));
  {
    OpenSegmentDictionary(0);
    const std::string big(4000, 'v');
    for (uint32_t n = 1; n <= 900; n += 3) ASSERT_EQ(dict_->SetObjectProperty(Id(n, 0), big.data(), 4000, 7), 0);
    for (uint32_t i = 0; i < 10; ++i) {
      const std::string name = "late-" + std::to_string(i);
      uint64_t id = 0;
      ASSERT_EQ(dict_->FindOrInsert(0x5550000000000042ull + (uint64_t(i) << 40), 0, 1, 5, name.data(),
                                    uint32_t(name.size()), &id),
                0);
      names_.push_back(name);
    }
    CloseDictionary();
  }
  {
    Bytes data = Data();
    const size_t full = data.size();
    data.resize(full / 10);
    ASSERT_GT(full - data.size(), 0x140000u);  // beyond the slack alone
    WriteFile("objdt.dat", data);
    auto d = OpenWith({}, &r, &damaged);
    ASSERT_EQ(r, 0) << std::hex << damaged;
    EXPECT_EQ(NameById(d.get(), 1), names_[0]);
    uint64_t id = 0;
    ASSERT_EQ(d->FindOrInsert(0x12340042, 0, 1, 5, "fresh", 5, &id), 0);
    EXPECT_EQ(id, Id(911, 0));
    for (uint32_t n = 1; n <= 910; ++n) EXPECT_NE(NameById(d.get(), n), "fresh") << n;
    d.reset();
    EXPECT_GE(Data().size(), full);
  }

  // 20 values of 64 KiB: a fresh data file in place of the set-aside one is
  // padded up to the ends the records name, and the file is sparse.
  ASSERT_NO_FATAL_FAILURE(Build(60, 0x10000));
  const uint64_t heldBefore = base_[2].size();
  WriteFile("objdt.dat", {});
  {
    lgv::cDictionaryOpenOptions options;
    options.givenUpDataEnd = heldBefore;
    auto d = OpenWith(options, &r, &damaged);
    ASSERT_EQ(r, 0) << std::hex << damaged;
    uint64_t id = 0;
    ASSERT_EQ(d->FindOrInsert(0x12340042, 0, 1, 5, "fresh", 5, &id), 0);
    for (uint32_t n = 1; n <= 60; ++n) EXPECT_NE(NameById(d.get(), n), "fresh") << n;
  }
  const uint64_t size = std::filesystem::file_size(Path("objdt.dat"));
  EXPECT_GT(size, heldBefore - 0x10000);
  EXPECT_LE(size, heldBefore + 5);
  struct stat st {};
  ASSERT_EQ(::stat(Path("objdt.dat").c_str(), &st), 0);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, size / 4) << "padding was written, not a length set";
}

}  // namespace
}  // namespace lgvtest
