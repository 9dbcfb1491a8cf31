// Damaged dictionary files are outside input: they give result codes, never
// a crash, a hang or a read outside a buffer. Specific damage first, then a
// fixed-seed sweep over mutated copies of a small dictionary.

#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "dictionary_fixture.h"
#include "events/find_object.h"

namespace lgvtest {
namespace {

using lgv::tResult;

class DamagedFilesTest : public DictionaryFixture {
 protected:
  // Object 1 ("n") with one 8-byte property in a plain data file: value at
  // 5, table at 13 (entry: key 4 bytes, offset 4 bytes, size 4 bytes).
  void MakeObjectWithProperty() {
    WriteFile("objdt.dat", {'O', 'D', 'B', 'D'});
    OpenSegmentDictionary(0);
    uint64_t id = 0;
    ASSERT_EQ(dict_->FindOrInsert(0x1234, 0, 0, 5, "n", 1, &id), 0);
    uint8_t v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(dict_->SetObjectProperty(id, v, 8, 7), 0);
    CloseDictionary();
  }
  void Patch32(const std::string& file, size_t at, uint32_t value) {
    Bytes b = ReadFile(file);
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
    WriteFile(file, b);
  }
};

TEST_F(DamagedFilesTest, DamagedPropertyTablesAndEntries) {
  MakeObjectWithProperty();
  const Bytes data = Data(), records = Records();
  struct Case {
    const char* what;
    std::string file;
    size_t at;
    uint32_t value;
    tResult get, set;
  };
  const Case cases[] = {
      // The table offset over the magic: writing entries back would destroy it.
      {"table at offset 0", "objid.dat", 12 + 24, 0, lgv::LGV_E_DAMAGED, lgv::LGV_E_DAMAGED},
      // A table past the end is space the data file lost: Open pads the file
      // with zeros up to it, so the table reads as given up (no entry with
      // the key) and a new one is appended above it.
      {"table past the end", "objid.dat", 12 + 24, 1000, lgv::LGV_E_NOT_FOUND, 0},
      // An entry with room but no block would write the value over the magic.
      {"value at offset 0", "objdt.dat", 13 + 4, 0, 0, lgv::LGV_E_DAMAGED},
      // A block past the file's end is not written through: the value would
      // land (and later be zeroed) over blocks appended after it.
      {"long value past the end", "objdt.dat", 13 + 8, 100000, lgv::LGV_E_DAMAGED, lgv::LGV_E_DAMAGED},
      {"short value past the end", "objdt.dat", 13 + 4, 900, lgv::LGV_E_READ_FAILED, lgv::LGV_E_DAMAGED},
  };
  for (const Case& c : cases) {
    WriteFile("objdt.dat", data);
    WriteFile("objid.dat", records);
    Patch32(c.file, c.at, c.value);
    OpenSegmentDictionary(0);
    uint8_t buffer[8];
    uint32_t length = 0;
    EXPECT_EQ(dict_->GetObjectProperty(Id(1, 0), buffer, 8, &length, 7), c.get) << c.what;
    uint8_t v[4] = {9, 9, 9, 9};
    EXPECT_EQ(dict_->SetObjectProperty(Id(1, 0), v, 4, 7), c.set) << c.what;
    CloseDictionary();
    EXPECT_EQ(Data()[0], 'O') << c.what;
    EXPECT_EQ(Data()[3], 'D') << c.what;
    if (c.set != 0) {
      EXPECT_EQ(Data().size(), data.size()) << c.what;
    }
  }
}

// Links that share nodes make the number of paths through the tree grow
// as 2^depth; the walk stops once it has read more slots than the file has.
TEST_F(DamagedFilesTest, WalkOverSharedNodesEnds) {
  OpenSegmentDictionary(0);
  uint64_t id = 0;
  ASSERT_EQ(dict_->FindOrInsert(0x01, 0, 0, 5, "n", 1, &id), 0);
  CloseDictionary();
  Bytes index = Index();
  const uint32_t n1 = 1040, n2 = n1 + 64, first8 = n2 + 16;
  const uint32_t chain = 60;
  index.resize(first8 + 8 * chain, 0);
  auto put = [&](uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) index[at + i] = uint8_t(v >> (8 * i));
  };
  put(16, 0x80000000 | n1);
  put(n1, 0x80000000 | n2);
  put(n2, 0x80000000 | first8);
  for (uint32_t i = 0; i < chain; ++i) {
    uint32_t node = first8 + 8 * i;
    uint32_t v = i + 1 < chain ? (0x80000000 | (node + 8)) : 1;
    put(node, v);
    put(node + 4, v);
  }
  for (int i = 0; i < 8; ++i) index[8 + i] = uint8_t(uint64_t(index.size()) >> (8 * i));
  WriteFile("objbt.dat", index);
  OpenSegmentDictionary(0);
  EXPECT_EQ(dict_->NextObject(Id(2, 0), &id), lgv::LGV_E_DAMAGED);  // 2 is never met: a full walk
}

// Blocks are addressed by u32 offsets: a data file at 4 GiB takes no more.
TEST_F(DamagedFilesTest, DataFileEndsAtFourGigabytes) {
  OpenSegmentDictionary(0);
  uint64_t id = 0;
  ASSERT_EQ(dict_->FindOrInsert(0x01, 0, 0, 5, "n", 1, &id), 0);
  CloseDictionary();
  std::error_code ec;
  std::filesystem::resize_file(Path("objdt.dat"), 0xFFFFFFFFull - 4, ec);
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  OpenSegmentDictionary(0);
  uint8_t v[8] = {};
  EXPECT_EQ(dict_->SetObjectProperty(id, v, 8, 7), lgv::LGV_E_OUT_OF_SPACE);
  uint64_t other = 0;
  EXPECT_EQ(dict_->FindOrInsert(0x02, 0, 0, 5, "name", 4, &other), 0);  // 4 bytes still fit
  EXPECT_EQ(dict_->FindOrInsert(0x03, 0, 0, 5, "m", 1, &other), lgv::LGV_E_OUT_OF_SPACE);
  CloseDictionary();
  EXPECT_EQ(std::filesystem::file_size(Path("objdt.dat")), 0xFFFFFFFFull);
}

// A small dictionary of paths and properties, mutated at random (fixed
// seed), then opened and used by every operation. Every call returns one
// of the codes the operations document.
TEST_F(DamagedFilesTest, MutatedFilesGiveResultCodes) {
  const std::u16string paths[] = {u"C:\\dir\\file.txt", u"C:\\dir\\other", u"C:\\x\\y\\z",      u"HKLM\\Software\\X",
                                  u"\\\\srv\\share\\f", u"/usr/lib/x.so",  u"D:\\a\\b\\c\\d\\e"};
  const uint32_t types[] = {1, 1, 2, 3, 1, 1, 1};
  OpenSegmentDictionary(0);
  for (size_t i = 0; i < std::size(paths); ++i) {
    uint64_t id = 0;
    ASSERT_EQ(
        lgv::FindObjectPath(&segment_, true, types[i], 0, paths[i].data(), int32_t(2 * paths[i].size()), true, 0, &id),
        0);
    uint8_t v[40];
    for (uint32_t k = 0; k < 3; ++k) {
      std::memset(v, int(i + k), sizeof v);
      ASSERT_EQ(dict_->SetObjectProperty(id, v, 5 + 11 * k, 0x100 + k), 0);
    }
  }
  CloseDictionary();
  const Bytes base[3] = {Index(), Records(), Data()};
  const char* names[3] = {"objbt.dat", "objid.dat", "objdt.dat"};

  const std::set<tResult> allowed = {0,
                                     lgv::LGV_E_BUFFER_TOO_SMALL,
                                     lgv::LGV_E_INVALID_ARG,
                                     lgv::LGV_E_UNSPECIFIED,
                                     lgv::LGV_E_NOT_FOUND,
                                     lgv::LGV_E_INVALID_SIZE,
                                     lgv::LGV_E_OUT_OF_SPACE,
                                     lgv::LGV_E_HASH_ZERO,
                                     lgv::LGV_E_OBJECT_NOT_FOUND,
                                     lgv::LGV_E_READ_FAILED,
                                     lgv::LGV_E_WRITE_FAILED,
                                     lgv::LGV_E_DAMAGED};
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    for (int f = 0; f < 3; ++f) WriteFile(names[f], base[f]);
    int target = int(rng() % 3);
    Bytes b = base[target];
    if (rng() % 8 == 0) {
      b.resize(rng() % b.size());
    } else {
      int flips = 1 + int(rng() % 8);
      for (int i = 0; i < flips; ++i) {
        size_t at = rng() % b.size();
        b[at] = rng() % 4 == 0 ? uint8_t(0x80) : uint8_t(rng());
      }
    }
    WriteFile(names[target], b);
    SCOPED_TRACE("round " + std::to_string(round));

    // Damage Open finds is reported, and the damaged file left as it is.
    lgv::tResult opened = 0;
    if (OpenDictionary(0, &opened) == nullptr) {
      EXPECT_EQ(opened, lgv::LGV_E_DAMAGED);
      EXPECT_EQ(ReadFile(names[target]), b);
      continue;
    }
    // Nothing was padded by more than a few MiB for a damaged field.
    for (int f = 0; f < 3; ++f) {
      const uint64_t was = f == target ? b.size() : base[f].size();
      EXPECT_LE(std::filesystem::file_size(Path(names[f])), was + (4u << 20)) << names[f];
    }
    OpenSegmentDictionary(0);
    uint64_t count = 0;
    {
      lgv::cLockGuard g(dict_->Lock());
      count = dict_->RecordCount();
    }
    for (size_t i = 0; i < std::size(paths); ++i) {
      for (bool create : {false, true}) {
        uint64_t id = 0;
        tResult r = lgv::FindObjectPath(&segment_, true, types[i], 0, paths[i].data(), int32_t(2 * paths[i].size()),
                                        create, 0, &id);
        EXPECT_TRUE(allowed.count(r)) << std::hex << r;
      }
    }
    for (uint32_t n = 0; n <= count + 1 && n < 64; ++n) {
      uint8_t name[64];
      uint32_t length = 0;
      uint64_t parent = 0, hash = 0;
      uint8_t flags = 0, type = 0;
      tResult r = dict_->GetObjectInfo(Id(n, 0), name, sizeof name, &length, &parent, &flags, &type, &hash);
      EXPECT_TRUE(allowed.count(r)) << std::hex << r;
      for (uint32_t k = 0; k < 4; ++k) {
        uint8_t value[64];
        r = dict_->GetObjectProperty(Id(n, 0), value, sizeof value, &length, 0x100 + k);
        EXPECT_TRUE(allowed.count(r)) << std::hex << r;
        r = dict_->SetObjectProperty(Id(n, 0), value, 7, 0x100 + k);
        EXPECT_TRUE(allowed.count(r)) << std::hex << r;
      }
    }
    uint64_t previous = 0, id = 0;
    for (int step = 0; step < 200; ++step) {
      tResult r = dict_->NextObject(previous, &id);
      EXPECT_TRUE(allowed.count(r)) << std::hex << r;
      if (r != 0) break;
      previous = id;
    }
    CloseDictionary();
  }
}

}  // namespace
}  // namespace lgvtest
