// Keyed properties: where values and tables go as they grow, what is zeroed,
// the ValueSize forms, scrambling, short buffers and the limits.

#include <cstring>
#include <string>

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

using lgv::tResult;

constexpr uint32_t K1 = 0xCD000001;
constexpr uint32_t K2 = 0x00000007;

class PropertiesTest : public DictionaryFixture {
 protected:
  // A dictionary whose data file is of the given form, with one object
  // named "n" (data file: magic, then "n" at offset 4).
  void Open(bool scrambled) {
    WriteFile("objdt.dat", scrambled ? Bytes{'O', 'D', 'B', 'O'} : Bytes{'O', 'D', 'B', 'D'});
    OpenSegmentDictionary(0);
    ASSERT_EQ(dict_->FindOrInsert(0x1234, 0, 0, 5, "n", 1, &object_), 0);
  }
  tResult Set(uint32_t key, const Bytes& value) {
    return dict_->SetObjectProperty(object_, value.data(), uint32_t(value.size()), key);
  }
  // Table offset and count of the object's record, from the record file.
  std::pair<uint32_t, uint8_t> Table() const {
    Bytes r = Records();
    return {Get32(r, 12 + 24), r[12 + 28]};
  }
  struct Entry {
    uint32_t key, offset, size;
  };
  Entry EntryAt(uint32_t position) const {
    Bytes d = Data();
    uint32_t at = Table().first + 12 * position;
    return {Get32(d, at), Get32(d, at + 4), Get32(d, at + 8)};
  }
  Bytes Get(uint32_t key, uint32_t bufferSize, tResult* r, uint32_t* length = nullptr) {
    Bytes out(bufferSize);
    *r = dict_->GetObjectProperty(object_, out.data(), bufferSize, length, key);
    return out;
  }
  static Bytes Value(uint32_t n, uint8_t seed) {
    Bytes v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(seed + 13 * i);
    return v;
  }
  uint64_t object_ = 0;
};

// Steps on one object of a plain data file, each checked in the files.
TEST_F(PropertiesTest, ValuesMoveAndReleasedBlocksAreZeroed) {
  Open(false);
  struct Step {
    uint32_t key, length;
    uint32_t fileSize;  // data file after the step
    uint32_t tableOffset;
    uint8_t count;
    uint32_t position;  // of the key's entry
    uint32_t valueOffset, valueSize;
    uint32_t zeroFrom, zeroLength;  // released bytes, all zero afterwards
  };
  const Step steps[] = {
      {K1, 8, 25, 13, 1, 0, 5, 0x80080008, 0, 0},               // new: value at 5, table at 13
      {K1, 8, 25, 13, 1, 0, 5, 0x80080008, 0, 0},               // same size: in place
      {K1, 4, 25, 13, 1, 0, 5, 0x80080004, 0, 0},               // shorter: in place, capacity kept
      {K1, 20, 45, 13, 1, 0, 25, 0x80140014, 5, 8},             // longer: moves, old 8 bytes zeroed
      {K2, 4, 73, 49, 2, 1, 45, 0x80040004, 13, 12},            // second key: 24-byte table, old table zeroed
      {K1, 20, 73, 49, 2, 0, 25, 0x80140014, 0, 0},             // first key again: in place in the new table
      {K1, 0x8000, 73 + 0x8000, 49, 2, 0, 73, 0x8000, 25, 20},  // long: plain form
      {K1, 10, 73 + 0x8000, 49, 2, 0, 73, 0x8000000A, 0, 0},    // capacity 0x8000 kept as 0
      {K1, 11, 73 + 0x8000 + 11, 49, 2, 0, 73 + 0x8000, 0x800B000B, 0, 0},  // so the next write moves
  };
  uint8_t seed = 1;
  for (const Step& s : steps) {
    Bytes value = Value(s.length, seed++);
    ASSERT_EQ(Set(s.key, value), 0) << int(seed);
    Bytes data = Data();
    EXPECT_EQ(data.size(), s.fileSize) << int(seed);
    auto [tableOffset, count] = Table();
    EXPECT_EQ(tableOffset, s.tableOffset) << int(seed);
    EXPECT_EQ(count, s.count) << int(seed);
    Entry e = EntryAt(s.position);
    EXPECT_EQ(e.key, s.key) << int(seed);
    EXPECT_EQ(e.offset, s.valueOffset) << int(seed);
    EXPECT_EQ(e.size, s.valueSize) << std::hex << e.size;
    ASSERT_LE(size_t(s.valueOffset) + s.length, data.size());
    EXPECT_EQ(Bytes(data.begin() + s.valueOffset, data.begin() + s.valueOffset + s.length), value) << int(seed);
    for (uint32_t i = 0; i < s.zeroLength; ++i) ASSERT_EQ(data[s.zeroFrom + i], 0) << int(seed) << " at " << i;
    tResult r;
    uint32_t length = 0;
    EXPECT_EQ(Get(s.key, s.length, &r, &length), value);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(length, s.length);
  }
  EXPECT_EQ(Data()[4], 'n');  // the name is never touched
}

TEST_F(PropertiesTest, ScrambledValuesOfEveryTailLength) {
  Open(true);
  const uint8_t key[4] = {0xB9, 0x79, 0x37, 0x9E};
  uint32_t k = 100;
  for (uint32_t length : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 31u, 32u, 33u, 4097u}) {
    Bytes value = Value(length, uint8_t(length));
    ASSERT_EQ(Set(++k, value), 0) << length;
    auto [tableOffset, count] = Table();
    Entry e = EntryAt(count - 1);
    Bytes data = Data();
    for (uint32_t i = 0; i < length; ++i)
      ASSERT_EQ(data[e.offset + i], uint8_t(value[i] ^ key[i % 4])) << length << " at " << i;
    tResult r;
    EXPECT_EQ(Get(k, length, &r), value) << length;
    EXPECT_EQ(r, 0);
    // A shorter buffer unscrambles its part with the matching key bytes.
    Bytes part = Get(k, length > 1 ? length - 1 : 0, &r);
    EXPECT_EQ(part, Bytes(value.begin(), value.begin() + part.size())) << length;
  }
  // Rewritten in place, the value is scrambled from its own first byte.
  Bytes shorter = Value(3, 77);
  ASSERT_EQ(Set(k, shorter), 0);
  tResult r;
  EXPECT_EQ(Get(k, 3, &r), shorter);
}

TEST_F(PropertiesTest, ShortAndMissingBuffers) {
  Open(false);
  Bytes value = Value(8, 5);
  ASSERT_EQ(Set(K1, value), 0);
  tResult r;
  uint32_t length = 0;
  EXPECT_EQ(dict_->GetObjectProperty(object_, nullptr, 0, &length, K1), 0);
  EXPECT_EQ(length, 8u);
  length = 0;
  Bytes part = Get(K1, 3, &r, &length);
  EXPECT_EQ(r, lgv::LGV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(part, Bytes(value.begin(), value.begin() + 3));
  EXPECT_EQ(dict_->GetObjectProperty(object_, nullptr, 0, nullptr, K1), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->GetObjectProperty(object_, nullptr, 4, &length, K1), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->GetObjectProperty(object_, nullptr, 0, &length, K2), lgv::LGV_E_NOT_FOUND);
}

TEST_F(PropertiesTest, ArgumentAndObjectErrors) {
  Open(false);
  uint64_t bare = 0;
  ASSERT_EQ(dict_->FindOrInsert(0x99, 0, 0, 5, "m", 1, &bare), 0);
  uint8_t v[4] = {1, 2, 3, 4};
  uint32_t length = 0;
  struct Case {
    uint64_t id;
    tResult set, get;
  };
  const Case cases[] = {
      {0, lgv::LGV_E_INVALID_ARG, lgv::LGV_E_INVALID_ARG},
      {Id(1, 1), lgv::LGV_E_OBJECT_NOT_FOUND, lgv::LGV_E_OBJECT_NOT_FOUND},
      {Id(9, 0), lgv::LGV_E_READ_FAILED, lgv::LGV_E_READ_FAILED},
      {bare, 0, lgv::LGV_E_NOT_FOUND},  // get first (no properties), then set
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dict_->GetObjectProperty(c.id, nullptr, 0, &length, K1), c.get) << std::hex << c.id;
    EXPECT_EQ(dict_->SetObjectProperty(c.id, v, 4, K1), c.set) << std::hex << c.id;
  }
  EXPECT_EQ(dict_->SetObjectProperty(object_, nullptr, 4, K1), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(dict_->SetObjectProperty(object_, v, 0x80000000u, K1), lgv::LGV_E_INVALID_SIZE);
}

TEST_F(PropertiesTest, EmptyValuesAreRefusedAndChangeNothing) {
  Open(false);
  ASSERT_EQ(Set(K1, Value(8, 1)), 0);
  Bytes data = Data(), records = Records();
  uint8_t v = 0;
  EXPECT_EQ(dict_->SetObjectProperty(object_, &v, 0, K2), lgv::LGV_E_WRITE_FAILED);  // new key
  EXPECT_EQ(dict_->SetObjectProperty(object_, &v, 0, K1), lgv::LGV_E_WRITE_FAILED);  // existing key
  EXPECT_EQ(Data(), data);
  EXPECT_EQ(Records(), records);
}

TEST_F(PropertiesTest, AtMost255Properties) {
  Open(false);
  for (uint32_t key = 1; key <= 255; ++key) ASSERT_EQ(Set(key, {uint8_t(key)}), 0) << key;
  EXPECT_EQ(Table().second, 255);
  Bytes data = Data();
  EXPECT_EQ(Set(256, {1}), lgv::LGV_E_OUT_OF_SPACE);
  EXPECT_EQ(Data(), data);
  EXPECT_EQ(Table().second, 255);
  ASSERT_EQ(Set(200, {0xEE}), 0);  // existing keys still change
  for (uint32_t key = 1; key <= 255; ++key) {
    tResult r;
    EXPECT_EQ(Get(key, 1, &r), (Bytes{uint8_t(key == 200 ? 0xEE : key)})) << key;
    EXPECT_EQ(r, 0);
  }
  // Keys keep the order in which they were first set.
  EXPECT_EQ(EntryAt(0).key, 1u);
  EXPECT_EQ(EntryAt(254).key, 255u);
}

}  // namespace
}  // namespace lgvtest
