// Structure objects of our host layer: creation and the type test, the
// serialized bytes, too-small buffers, round trips past 512 bytes, damaged
// and truncated input, the array growth rule and fault injection.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "logvane/result.h"
#include "tessel/host.h"
#include "tessel/tessel.h"

namespace lgvtest {
namespace {

using Bytes = std::vector<uint8_t>;
using tessel::HostArray;
using tessel::iObj;
using tessel::iStruct;
using tessel::ObjectChainFields;
using tessel::tResult;
using tessel::host::FaultPlan;
using tessel::host::TestBlobFields;
namespace lv = logvane;

constexpr uint32_t kChain = tessel::STRUCT_OBJECT_CHAIN;
constexpr uint32_t kBlob = tessel::host::STRUCT_TEST_BLOB;
constexpr int32_t kAll = tessel::SERIALIZE_ALL_FIELDS;
constexpr uint32_t kVersion = tessel::STRUCT_FORMAT_VERSION;

// Builds structures, turns them into bytes and back, and reads their fields. Tests compare a
// target's serialized form before and after a failed call, which covers its fields and array
// contents in one step but not spare capacity.
class StructObjectTest : public HostTest {
 protected:
  iObj* Make(uint32_t type) {
    iObj* s = nullptr;
    EXPECT_EQ(tessel::host::CreateStruct(obj(), type, &s), 0);
    return s;
  }
  static iStruct* Face(iObj* s) { return static_cast<iStruct*>(s->QueryFace(tessel::IID_STRUCT)); }
  // The cast is unchecked, so s must really be a test blob. The pointer leads into the structure
  // itself, and writing through it sets the fields.
  static TestBlobFields* Blob(iObj* s) { return static_cast<TestBlobFields*>(Face(s)->Fields()); }
  static ObjectChainFields* Chain(iObj* s) { return static_cast<ObjectChainFields*>(Face(s)->Fields()); }

  iObj* MakeBlob(uint32_t number, uint64_t wide, const Bytes& bytes) {
    iObj* s = Make(kBlob);
    Blob(s)->number = number;
    Blob(s)->wide = wide;
    // The byte array is filled through the host, so the structure owns its block and frees it on
    // Clear or Close; it must not point at the vector.
    EXPECT_EQ(tessel::host::SetStructBytes(s, &Blob(s)->bytes, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    return s;
  }
  iObj* MakeChain(const std::vector<uint64_t>& ancestors, const std::vector<uint64_t>& hashes) {
    iObj* s = Make(kChain);
    // Appending one at a time applies the growth rule, so two values leave the array exactly full
    // and three leave it with a capacity of six.
    for (uint64_t v : ancestors) EXPECT_EQ(tessel::HostArrayAppend64(s, &Chain(s)->ancestors, v), 0);
    for (uint64_t v : hashes) EXPECT_EQ(tessel::HostArrayAppend64(s, &Chain(s)->hashes, v), 0);
    return s;
  }

  Bytes Serialize(iObj* s, int32_t fields = kAll) {
    uint32_t needed = 0;
    // The first call, with no buffer, is refused but reports the size; the second fills a block of
    // exactly that size.
    EXPECT_EQ(iroot()->SerializeStruct(s, nullptr, 0, fields, kVersion, &needed), lv::LGV_E_BUFFER_TOO_SMALL);
    Bytes out(needed);
    EXPECT_EQ(iroot()->SerializeStruct(s, out.data(), needed, fields, kVersion, &needed), 0);
    EXPECT_EQ(needed, out.size());
    return out;
  }
  // Deserializes from a heap block of exactly the bytes given, so that a
  // read past them is an ASan error.
  tResult Deserialize(iObj* target, const Bytes& in) {
    // Empty input goes in as a null pointer, which the host answers like any other truncated
    // buffer.
    if (in.empty()) return iroot()->DeserializeStruct(target, nullptr, 0);
    // A plain new, not host memory, so a fault plan does not count this block.
    auto* exact = new uint8_t[in.size()];
    std::memcpy(exact, in.data(), in.size());
    tResult r = iroot()->DeserializeStruct(target, exact, static_cast<uint32_t>(in.size()));
    delete[] exact;
    return r;
  }

  static Bytes BytesOf(const HostArray& a) { return Bytes(a.elements, a.elements + a.bytesUsed); }
  static std::vector<uint64_t> Ancestors(iObj* s) {
    std::vector<uint64_t> a;
    EXPECT_EQ(tessel::host::ReadObjectChain(s, &a, nullptr), 0);
    return a;
  }
  static std::vector<uint64_t> Hashes(iObj* s) {
    std::vector<uint64_t> h;
    EXPECT_EQ(tessel::host::ReadObjectChain(s, nullptr, &h), 0);
    return h;
  }
};

// --- creation and the type test ---

TEST_F(StructObjectTest, KnownTypesAreMadeZeroedAndAnswerOnlyTheirOwnTypeTest) {
  struct Case {
    uint32_t type;
    uint32_t fieldsSize;
    uint32_t other;
  } cases[] = {{kChain, sizeof(ObjectChainFields), kBlob}, {kBlob, sizeof(TestBlobFields), kChain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    iObj* s = Make(c.type);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->InterfaceId(), tessel::IID_STRUCT);
    iStruct* f = Face(s);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->IsType(c.type));
    EXPECT_FALSE(f->IsType(c.other));
    EXPECT_FALSE(f->IsType(0));
    EXPECT_EQ(f->TypeId(), c.type);
    ASSERT_EQ(f->FieldsSize(), c.fieldsSize);
    // The fields hold 64-bit values and pointers, which need 8-byte alignment.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(f->Fields()) % 8, 0u);
    // Compares the whole block, padding included, with zeros.
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(f->Fields()), static_cast<uint8_t*>(f->Fields()) + c.fieldsSize),
              Bytes(c.fieldsSize, 0));
    EXPECT_EQ(s->QueryFace(tessel::IID_STRING), nullptr);
    EXPECT_EQ(s->CreateDone(), 0);
    EXPECT_EQ(s->Close(), 0);
  }
  // Other objects have no structure face: they fail every type test.
  iObj* str = NewString(u"x");
  EXPECT_EQ(str->QueryFace(tessel::IID_STRUCT), nullptr);
}

TEST_F(StructObjectTest, UnknownTypesAndMissingArgumentsAreRefused) {
  for (uint32_t type : {0u, kChain + 1, 0x12345678u}) {
    // Starts as a non-null dummy, so that null afterwards proves that the failed call cleared it.
    // It is never dereferenced.
    iObj* s = reinterpret_cast<iObj*>(1);
    EXPECT_EQ(obj()->CreateChild(tessel::IID_STRUCT, type, &s), lv::LGV_E_INVALID_TYPE) << type;
    EXPECT_EQ(s, nullptr);
  }
  iObj* s = nullptr;
  EXPECT_EQ(tessel::host::CreateStruct(nullptr, kChain, &s), lv::LGV_E_INVALID_ARG);
  EXPECT_EQ(tessel::host::CreateStruct(obj(), kChain, nullptr), lv::LGV_E_INVALID_ARG);
  EXPECT_EQ(tessel::host::ReadObjectChain(nullptr, nullptr, nullptr), lv::LGV_E_INVALID_TYPE);
  // A blob does have a structure face, so here it is the type test that refuses it.
  EXPECT_EQ(tessel::host::ReadObjectChain(Make(kBlob), nullptr, nullptr), lv::LGV_E_INVALID_TYPE);
}

TEST_F(StructObjectTest, ClearAndCloseFreeWhatTheFieldsOwn) {
  // Leaks show under ASan; here the visible part is the emptied fields.
  iObj* c = MakeChain({1, 2, 3}, {4});
  Face(c)->Clear();
  // Clear gives the block back, capacity included, and does not just set the used size to 0.
  EXPECT_EQ(Chain(c)->ancestors.elements, nullptr);
  EXPECT_EQ(Chain(c)->ancestors.bytesAllocated, 0u);
  EXPECT_TRUE(Ancestors(c).empty());
  EXPECT_TRUE(Hashes(c).empty());
  // A cleared structure can be filled again.
  EXPECT_EQ(tessel::HostArrayAppend64(c, &Chain(c)->hashes, 9), 0);
  EXPECT_EQ(Hashes(c), std::vector<uint64_t>{9});
  EXPECT_EQ(c->Close(), 0);
  EXPECT_EQ(MakeBlob(1, 2, Bytes(100, 7))->Close(), 0);
}

// --- the bytes ---

TEST_F(StructObjectTest, BlobSerializesByteForByte) {
  iObj* s = MakeBlob(0x11223344, 0x0102030405060708ull, {'a', 'b', 'c'});
  Blob(s)->padding = 0xDEADBEEF;  // not a field
  const Bytes expected = {
      0x54, 0x53, 0x53, 0x54,                                // "TSST"
      0x03, 0x00, 0x00, 0x00,                                // version 3
      0x0B, 0xB1, 0x57, 0x7E,                                // type 0x7E57B10B
      0x07, 0x00, 0x00, 0x00,                                // fields 0, 1, 2
      0x2A, 0x00, 0x00, 0x00,                                // 42 bytes in all
      0x01, 0x44, 0x33, 0x22, 0x11,                          // u32
      0x02, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // u64
      0x03, 0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c',         // bytes
  };
  EXPECT_EQ(Serialize(s), expected);
}

TEST_F(StructObjectTest, ObjectChainSerializesByteForByte) {
  iObj* s = MakeChain({0x0100000200000003ull}, {0xAABBCCDDEEFF0011ull, 0x22});
  const Bytes expected = {
      0x54, 0x53, 0x53, 0x54, 0x03, 0x00, 0x00, 0x00,                                // "TSST", version 3
      0x00, 0x04, 0x8E, 0xBF, 0x03, 0x00, 0x00, 0x00,                                // type 0xBF8E0400, fields 0 and 1
      0x36, 0x00, 0x00, 0x00,                                                        // 54 bytes in all
      0x04, 0x01, 0x00, 0x00, 0x00,                                                  // ancestors: 1 value
      0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x01, 0x04, 0x02, 0x00, 0x00, 0x00,  // hashes: 2 values
      0x11, 0x00, 0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(Serialize(s), expected);
  // Empty arrays are written as counts of 0.
  EXPECT_EQ(Serialize(Make(kChain)),
            Bytes({0x54, 0x53, 0x53, 0x54, 3, 0, 0, 0, 0x00, 0x04, 0x8E, 0xBF, 3, 0, 0, 0, 30, 0, 0, 0,  //
                   4,    0,    0,    0,    0, 4, 0, 0, 0,    0}));
}

TEST_F(StructObjectTest, TooSmallBufferGetsTheNeededSizeAndNothingWritten) {
  iObj* s = MakeBlob(1, 2, {'a', 'b', 'c'});
  // Nothing, one byte, room for the header alone, and one byte short of the 42 needed.
  for (uint32_t size : {0u, 1u, 20u, 41u}) {
    SCOPED_TRACE(size);
    Bytes buf(64, 0xEE);
    uint32_t needed = 0;
    EXPECT_EQ(iroot()->SerializeStruct(s, size == 0 ? nullptr : buf.data(), size, kAll, kVersion, &needed),
              lv::LGV_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 42u);
    // The filler shows that the size is checked before the first byte is written.
    EXPECT_EQ(buf, Bytes(64, 0xEE));
  }
  // The size it reported is enough; a larger buffer keeps its tail.
  Bytes buf(64, 0xEE);
  uint32_t needed = 0;
  ASSERT_EQ(iroot()->SerializeStruct(s, buf.data(), 42, kAll, kVersion, &needed), 0);
  EXPECT_EQ(needed, 42u);
  ASSERT_EQ(iroot()->SerializeStruct(s, buf.data(), 64, kAll, kVersion, &needed), 0);
  EXPECT_EQ(needed, 42u);
  EXPECT_EQ(Bytes(buf.begin() + 42, buf.end()), Bytes(22, 0xEE));
  // needed is optional.
  EXPECT_EQ(iroot()->SerializeStruct(s, buf.data(), 64, kAll, kVersion, nullptr), 0);
}

TEST_F(StructObjectTest, SerializeArgumentErrors) {
  iObj* blob = MakeBlob(1, 2, {});
  // Gets 12 bytes in its hashes, one and a half 64-bit values. SetStructBytes accepts that, so the
  // writer has to catch it.
  iObj* ragged = Make(kChain);
  // An array that is not whole 64-bit values cannot be written.
  ASSERT_EQ(tessel::host::SetStructBytes(ragged, &Chain(ragged)->hashes, "12345678abcd", 12), 0);
  Bytes buf(256);
  struct Case {
    const char* what;
    iObj* source;
    void* buffer;
    uint32_t size;
    uint32_t version;
    tResult expected;
  } cases[] = {
      {"no source", nullptr, buf.data(), 256, kVersion, lv::LGV_E_INVALID_ARG},
      {"a string object", NewString(u"abc"), buf.data(), 256, kVersion, lv::LGV_E_INVALID_ARG},
      {"version 2", blob, buf.data(), 256, 2, lv::LGV_E_INVALID_VERSION},
      {"version 4", blob, buf.data(), 256, 4, lv::LGV_E_INVALID_VERSION},
      {"null buffer with a size", blob, nullptr, 256, kVersion, lv::LGV_E_INVALID_ARG},
      {"ragged array", ragged, buf.data(), 256, kVersion, lv::LGV_E_INVALID_STATE},
  };
  for (const Case& c : cases) {
    // Starts at 77 to show that these errors set needed to 0, unlike a small buffer, which reports
    // the real size.
    uint32_t needed = 77;
    EXPECT_EQ(iroot()->SerializeStruct(c.source, c.buffer, c.size, kAll, c.version, &needed), c.expected) << c.what;
    EXPECT_EQ(needed, 0u) << c.what;
  }
}

TEST_F(StructObjectTest, FieldMaskWritesOnlyTheChosenFieldsAndTheReaderKeepsTheOthers) {
  iObj* source = MakeBlob(0xAAAA, 0xBBBB, {'n', 'e', 'w'});
  // Mask bit 2 picks the third field, the byte array.
  Bytes onlyBytes = Serialize(source, 0x4);
  ASSERT_EQ(onlyBytes.size(), 20u + 8u);
  EXPECT_EQ(onlyBytes[12], 0x04);
  // Bits past the type's fields are dropped: -1 and 7 write the same.
  EXPECT_EQ(Serialize(source, 0x7), Serialize(source, kAll));
  EXPECT_EQ(Serialize(source, 0x7F), Serialize(source, kAll));

  iObj* target = MakeBlob(1, 2, {'o', 'l', 'd', '!'});
  ASSERT_EQ(Deserialize(target, onlyBytes), 0);
  EXPECT_EQ(Blob(target)->number, 1u);
  EXPECT_EQ(Blob(target)->wide, 2u);
  EXPECT_EQ(BytesOf(Blob(target)->bytes), Bytes({'n', 'e', 'w'}));
  // A mask of 0 gives a header with no fields, which is still valid input.
  ASSERT_EQ(Deserialize(target, Serialize(source, 0)), 0);  // nothing: a no-op
  EXPECT_EQ(Blob(target)->number, 1u);
}

// --- round trips ---

TEST_F(StructObjectTest, RoundTripsPast512BytesFromABufferLongerThanTheData) {
  Bytes payload(3000);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
  iObj* source = MakeBlob(0xCAFEF00D, 0xFFFFFFFF00000001ull, payload);

  // The engine's way: a 512-byte buffer first, then one of the needed size.
  Bytes buf(512);
  uint32_t needed = 0;
  ASSERT_EQ(iroot()->SerializeStruct(source, buf.data(), 512, kAll, kVersion, &needed), lv::LGV_E_BUFFER_TOO_SMALL);
  // Header, number, wide value and the array's kind and length come to 39 bytes, so 3039 in all.
  ASSERT_EQ(needed, 20u + 5u + 9u + 5u + 3000u);
  // A buffer whose capacity is past the data, the rest of it garbage: the
  // reader stops at the stated length.
  buf.assign(needed + 1000, 0xA5);
  // Only needed bytes are offered for writing, so the 1000 bytes behind them stay 0xA5.
  ASSERT_EQ(iroot()->SerializeStruct(source, buf.data(), needed, kAll, kVersion, &needed), 0);

  iObj* target = MakeBlob(5, 6, {'x'});
  // Offers all 4039 bytes, while the header states 3039.
  ASSERT_EQ(iroot()->DeserializeStruct(target, buf.data(), static_cast<uint32_t>(buf.size())), 0);
  EXPECT_EQ(Blob(target)->number, 0xCAFEF00Du);
  EXPECT_EQ(Blob(target)->wide, 0xFFFFFFFF00000001ull);
  EXPECT_EQ(BytesOf(Blob(target)->bytes), payload);
  EXPECT_EQ(Blob(target)->bytes.bytesAllocated, 3000u);

  std::vector<uint64_t> ids, hashes;
  for (uint64_t i = 0; i < 100; ++i) {
    // The index sits in the low half under a fixed high half, so a value cut to 32 bits would not
    // compare equal.
    ids.push_back(0x0300000100000000ull | i);
    hashes.push_back(~i * 0x9E3779B97F4A7C15ull);
  }
  iObj* chain = Make(kChain);
  // The same target is read into twice: first with 100 values per array, then with none, which
  // must leave no block of the first behind.
  ASSERT_EQ(Deserialize(chain, Serialize(MakeChain(ids, hashes))), 0);
  EXPECT_EQ(Ancestors(chain), ids);
  EXPECT_EQ(Hashes(chain), hashes);
  // Empty arrays come back empty, without a block.
  ASSERT_EQ(Deserialize(chain, Serialize(Make(kChain))), 0);
  EXPECT_EQ(Chain(chain)->ancestors.elements, nullptr);
  EXPECT_EQ(Chain(chain)->hashes.bytesAllocated, 0u);
}

// --- damaged input ---

TEST_F(StructObjectTest, DeserializeArgumentErrors) {
  // Forty bytes, yet the first two calls below claim 100: they have to be refused for their target
  // before the data is read.
  Bytes good = Serialize(MakeBlob(1, 2, {'a'}));
  EXPECT_EQ(iroot()->DeserializeStruct(nullptr, good.data(), 100), lv::LGV_E_INVALID_ARG);
  EXPECT_EQ(iroot()->DeserializeStruct(NewString(u"s"), good.data(), 100), lv::LGV_E_INVALID_ARG);
  EXPECT_EQ(iroot()->DeserializeStruct(Make(kBlob), nullptr, 100), lv::LGV_E_INVALID_ARG);
  EXPECT_EQ(iroot()->DeserializeStruct(Make(kBlob), nullptr, 0), lv::LGV_E_INVALID_ARG);
}

TEST_F(StructObjectTest, TruncatedBuffersAreRefusedWithoutReadingPastThem) {
  const Bytes good = Serialize(MakeChain({1, 2}, {3, 4, 5}));
  iObj* target = MakeChain({9}, {8});
  const Bytes before = Serialize(target);
  // The whole is 70 bytes: 20 + (5 + 16) + (5 + 24). Lengths 0 to 19 cut the header; from 20 on
  // the header's total of 70 is more than the buffer holds. Both answer the same code.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_EQ(Deserialize(target, Bytes(good.begin(), good.begin() + n)), lv::LGV_E_INVALID_ARG) << n;
  }
  EXPECT_EQ(Serialize(target), before);
  EXPECT_EQ(Deserialize(target, good), 0);
}

TEST_F(StructObjectTest, DamagedBuffersAreRefusedAndTheTargetKept) {
  const Bytes blob = Serialize(MakeBlob(0x11223344, 0x0102030405060708ull, {'a', 'b', 'c'}));  // 42 bytes
  const Bytes chain = Serialize(MakeChain({7}, {8, 9}));                                       // 54 bytes
  auto with = [](Bytes b, size_t at, Bytes put) {
    if (b.size() < at + put.size()) b.resize(at + put.size(), 0);
    std::copy(put.begin(), put.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  struct Case {
    const char* what;
    bool onChain;
    Bytes bytes;
    tResult expected;
  } cases[] = {
      {"magic", false, with(blob, 0, {'T', 'S', 'S', 'X'}), lv::LGV_E_INVALID_SIGNATURE},
      {"version 2", false, with(blob, 4, {2}), lv::LGV_E_INVALID_VERSION},
      {"version 0x103", false, with(blob, 5, {1}), lv::LGV_E_INVALID_VERSION},
      {"another type", false, with(blob, 8, {0x00, 0x04, 0x8E, 0xBF}), lv::LGV_E_INVALID_TYPE},
      {"an unknown type", false, with(blob, 8, {1, 2, 3, 4}), lv::LGV_E_INVALID_TYPE},
      {"mask bit past the fields", false, with(blob, 12, {0x0F}), lv::LGV_E_INVALID_SIGNATURE},
      {"mask bit 31", false, with(blob, 15, {0x80}), lv::LGV_E_INVALID_SIGNATURE},
      {"total below the header", false, with(blob, 16, {19}), lv::LGV_E_INVALID_SIGNATURE},
      {"total 0", false, with(blob, 16, {0}), lv::LGV_E_INVALID_SIGNATURE},
      {"total cuts the last field", false, with(blob, 16, {41}), lv::LGV_E_INVALID_SIGNATURE},
      {"total past the fields", false, with(with(blob, 16, {43}), 42, {0}), lv::LGV_E_INVALID_SIGNATURE},
      {"total past the buffer", false, with(blob, 16, {0xFF, 0xFF, 0xFF, 0xFF}), lv::LGV_E_INVALID_ARG},
      {"mask drops a field", false, with(blob, 12, {0x03}), lv::LGV_E_INVALID_SIGNATURE},
      {"kind of field 0", false, with(blob, 20, {2}), lv::LGV_E_INVALID_SIGNATURE},
      {"kind of field 2", false, with(blob, 34, {4}), lv::LGV_E_INVALID_SIGNATURE},
      {"byte length past the end", false, with(blob, 35, {4}), lv::LGV_E_INVALID_SIGNATURE},
      {"byte length short", false, with(blob, 35, {2}), lv::LGV_E_INVALID_SIGNATURE},
      {"byte length 0xFFFFFFFF", false, with(blob, 35, {0xFF, 0xFF, 0xFF, 0xFF}), lv::LGV_E_INVALID_SIGNATURE},
      {"count past the end", true, with(chain, 21, {2}), lv::LGV_E_INVALID_SIGNATURE},
      {"count times 8 wraps 32 bits", true, with(chain, 21, {0, 0, 0, 0x20}), lv::LGV_E_INVALID_SIGNATURE},
      {"count 0 leaves bytes over", true, with(chain, 21, {0}), lv::LGV_E_INVALID_SIGNATURE},
  };
  iObj* blobTarget = MakeBlob(5, 6, {'k', 'e', 'e', 'p'});
  iObj* chainTarget = MakeChain({100}, {200});
  const Bytes blobBefore = Serialize(blobTarget);
  const Bytes chainBefore = Serialize(chainTarget);
  for (const Case& c : cases) {
    EXPECT_EQ(Deserialize(c.onChain ? chainTarget : blobTarget, c.bytes), c.expected) << c.what;
  }
  EXPECT_EQ(Serialize(blobTarget), blobBefore);
  EXPECT_EQ(Serialize(chainTarget), chainBefore);
}

TEST_F(StructObjectTest, EveryByteChangeIsReadSafelyAndAFailureKeepsTheTarget) {
  // A sweep over damage no table above foresees: any result is allowed, a
  // read past the buffer (ASan) or a half-changed target is not.
  const Bytes good = Serialize(MakeBlob(3, 4, {'z', 'y'}));
  const Bytes chain = Serialize(MakeChain({1, 2}, {3}));
  for (const Bytes* base : {&good, &chain}) {
    bool isChain = base == &chain;
    for (size_t at = 0; at < base->size(); ++at) {
      // Clears the byte, fills it, flips its top bit and sets it to 1. Some of these equal the old
      // value, so the read can also succeed.
      for (uint8_t v : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>((*base)[at] ^ 0x80), uint8_t{0x01}}) {
        Bytes damaged = *base;
        damaged[at] = v;
        // A new target for each change, because a read that succeeds replaces its fields.
        iObj* target = isChain ? MakeChain({50}, {60}) : MakeBlob(5, 6, {'q'});
        Bytes before = Serialize(target);
        tResult r = Deserialize(target, damaged);
        // After a success the fields may hold other values, since a changed number or id is still
        // well-formed input.
        if (r < 0) {
          EXPECT_EQ(Serialize(target), before) << at << " " << int(v);
        }
        EXPECT_EQ(target->Close(), 0);
      }
    }
  }
}

// --- the array growth rule ---

TEST_F(StructObjectTest, AFullArrayGrowsTo2CountPlus2AndKeepsItsValues) {
  iObj* s = Make(kChain);
  HostArray* a = &Chain(s)->ancestors;
  // Capacity in elements after the n-th append (1-based).
  const uint32_t capacity[] = {2, 2, 6, 6, 6, 6, 14, 14, 14, 14, 14, 14, 14, 14, 30};
  std::vector<uint64_t> expected;
  for (uint32_t n = 1; n <= std::size(capacity); ++n) {
    ASSERT_EQ(tessel::HostArrayAppend64(s, a, 0x1000 + n), 0);
    expected.push_back(0x1000 + n);
    EXPECT_EQ(a->bytesAllocated, capacity[n - 1] * 8) << n;
    EXPECT_EQ(a->bytesUsed, n * 8);
  }
  EXPECT_EQ(Ancestors(s), expected);
  EXPECT_TRUE(Hashes(s).empty());

  // A deserialized array is exactly full: 3 elements grow to 8.
  iObj* t = Make(kChain);
  ASSERT_EQ(Deserialize(t, Serialize(MakeChain({1, 2, 3}, {}))), 0);
  // 3 values of 8 bytes. Growing from 3 gives 6 + 2 = 8 values, or 64 bytes.
  EXPECT_EQ(Chain(t)->ancestors.bytesAllocated, 24u);
  ASSERT_EQ(tessel::HostArrayAppend64(t, &Chain(t)->ancestors, 4), 0);
  EXPECT_EQ(Chain(t)->ancestors.bytesAllocated, 64u);
  EXPECT_EQ(Ancestors(t), std::vector<uint64_t>({1, 2, 3, 4}));
}

TEST_F(StructObjectTest, AnAppendThatCannotGrowLeavesTheArrayAsItWas) {
  iObj* s = MakeChain({1, 2}, {});  // full: 2 of 2
  HostArray* a = &Chain(s)->ancestors;
  // A copy of the pointer and sizes, not of the elements, to compare the block's address later.
  const HostArray before = *a;

  FaultPlan plan;
  // Fails the first counted call. The scope limits counting to memory calls, so other host calls
  // neither count nor fail.
  plan.failAt = 1;
  plan.scope = FaultPlan::MEMORY;
  tessel::host::SetFaultPlan(plan);
  EXPECT_EQ(tessel::HostArrayAppend64(s, a, 3), lv::LGV_E_OUT_OF_MEMORY);
  // Shows that the error came from the plan and not from a check in the append itself.
  EXPECT_TRUE(tessel::host::FaultInjected());
  tessel::host::ClearFaultPlan();
  // The old block must still be in use: growth may drop it only after the new one exists.
  EXPECT_EQ(a->elements, before.elements);
  EXPECT_EQ(a->bytesUsed, before.bytesUsed);
  EXPECT_EQ(a->bytesAllocated, before.bytesAllocated);
  EXPECT_EQ(Ancestors(s), std::vector<uint64_t>({1, 2}));

  // With room left no host call is made.
  ASSERT_EQ(tessel::HostArrayAppend64(s, a, 3), 0);  // grows to 6
  // The plan would fail the first memory call, so success with a count of 0 shows that none was
  // made.
  tessel::host::SetFaultPlan(plan);
  EXPECT_EQ(tessel::HostArrayAppend64(s, a, 4), 0);
  EXPECT_EQ(tessel::host::HostCallCount(), 0u);
  tessel::host::ClearFaultPlan();

  // A size past 32 bits is refused before any allocation is asked for (the
  // array below only claims its size: nothing is read or written through it).
  uint64_t dummy = 0;
  // Claims 0x0FFFFFFF full elements. Growing gives 0x20000000 elements, and 8 bytes each make
  // 0x100000000, one more than 32 bits can hold.
  HostArray huge{reinterpret_cast<uint8_t*>(&dummy), 0x7FFFFFF8u, 0x7FFFFFF8u};
  // A default plan injects no failure here but counts calls.
  tessel::host::SetFaultPlan(FaultPlan{});
  EXPECT_EQ(tessel::HostArrayAppend64(s, &huge, 5), lv::LGV_E_INVALID_SIZE);
  EXPECT_EQ(tessel::host::HostCallCount(), 0u);
  EXPECT_EQ(huge.bytesUsed, 0x7FFFFFF8u);

  // Arrays that break the layout's rules are refused.
  HostArray ragged{nullptr, 4, 8};
  EXPECT_EQ(tessel::HostArrayAppend64(s, &ragged, 1), lv::LGV_E_INVALID_ARG);
  HostArray overfull{nullptr, 16, 8};
  EXPECT_EQ(tessel::HostArrayAppend64(s, &overfull, 1), lv::LGV_E_INVALID_ARG);
  EXPECT_EQ(tessel::HostArrayAppend64(nullptr, a, 1), lv::LGV_E_INVALID_ARG);
}

// --- fault injection ---

TEST_F(StructObjectTest, CountedCallsFailUnderAPlanAndChangeNothing) {
  iObj* source = MakeBlob(1, 2, {'a'});
  const Bytes good = Serialize(source);
  iObj* target = MakeBlob(7, 8, {'b'});
  const Bytes before = Serialize(target);
  Bytes buf(64, 0xEE);
  uint32_t needed = 99;
  iObj* made = reinterpret_cast<iObj*>(1);
  struct Case {
    const char* what;
    std::function<tResult()> call;
  } cases[] = {
      {"CreateChild", [&] { return obj()->CreateChild(tessel::IID_STRUCT, kChain, &made); }},
      {"SerializeStruct", [&] { return iroot()->SerializeStruct(source, buf.data(), 64, kAll, kVersion, &needed); }},
      {"DeserializeStruct",
       [&] { return iroot()->DeserializeStruct(target, good.data(), static_cast<uint32_t>(good.size())); }},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    plan.failAt = 1;
    plan.scope = FaultPlan::OBJECTS;
    plan.error = EACCES;
    tessel::host::SetFaultPlan(plan);
    EXPECT_EQ(c.call(), lv::LGV_E_ACCESS_DENIED) << c.what;
    EXPECT_EQ(tessel::host::HostCallCount(), 1u) << c.what;
    tessel::host::ClearFaultPlan();
  }
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(buf, Bytes(64, 0xEE));
  EXPECT_EQ(Serialize(target), before);
}

TEST_F(StructObjectTest, WhatEachStructCallCounts) {
  iObj* chain = MakeChain({1}, {2});
  // Reading these back into chain leaves it with the values it had, so the cases can share it;
  // clear empties it and comes last.
  const Bytes bytes = Serialize(chain);
  Bytes buf(64);
  struct Case {
    const char* what;
    uint32_t scope;
    uint64_t calls;
    std::function<void()> run;
  } cases[] = {
      {"the face and its calls", FaultPlan::ANY, 0,
       [&] {
         // These answer from the object itself and are no host calls, so a fault plan cannot make
         // them fail.
         iStruct* f = Face(chain);
         (void)f->IsType(kChain);
         (void)f->TypeId();
         (void)f->Fields();
         (void)f->FieldsSize();
       }},
      {"serialize", FaultPlan::ANY, 1,
       [&] { EXPECT_EQ(iroot()->SerializeStruct(chain, buf.data(), 64, kAll, kVersion, nullptr), 0); }},
      {"deserialize: the call", FaultPlan::OBJECTS, 1,
       [&] { EXPECT_EQ(iroot()->DeserializeStruct(chain, bytes.data(), static_cast<uint32_t>(bytes.size())), 0); }},
      {"deserialize: one block per non-empty array", FaultPlan::MEMORY, 2,
       [&] { EXPECT_EQ(iroot()->DeserializeStruct(chain, bytes.data(), static_cast<uint32_t>(bytes.size())), 0); }},
      {"clear", FaultPlan::ANY, 0, [&] { Face(chain)->Clear(); }},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    plan.scope = c.scope;
    tessel::host::SetFaultPlan(plan);
    c.run();
    EXPECT_EQ(tessel::host::HostCallCount(), c.calls) << c.what;
    tessel::host::ClearFaultPlan();
  }
}

TEST_F(StructObjectTest, DeserializeOutOfMemoryKeepsTheTarget) {
  const Bytes bytes = Serialize(MakeChain({1, 2, 3}, {4, 5}));
  // Two non-empty arrays need two blocks. With failAt 2 the first block already exists when the
  // second is refused, so it must be freed again and not put into the target.
  for (uint64_t failAt : {1u, 2u}) {
    iObj* target = MakeChain({10}, {20});
    const Bytes before = Serialize(target);
    FaultPlan plan;
    plan.failAt = failAt;
    plan.scope = FaultPlan::MEMORY;
    tessel::host::SetFaultPlan(plan);
    EXPECT_EQ(Deserialize(target, bytes), lv::LGV_E_OUT_OF_MEMORY) << failAt;
    tessel::host::ClearFaultPlan();
    EXPECT_EQ(Serialize(target), before) << failAt;
  }
}

}  // namespace
}  // namespace lgvtest
