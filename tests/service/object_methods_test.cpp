// The object methods of iLogvane: dispatch and id packing, their trace
// lines, names and properties through the interface, structures (object
// chains and serialized structures over 512 bytes).

#include <algorithm>
#include <cstdio>

#include "events/object_queries.h"
#include "host/host_facade.h"
#include "object_test_support.h"

namespace lgvtest {
namespace {

using namespace logvane;

// A structure object of the host, closed at the end.
class Struct {
 public:
  // A failed creation is recorded with EXPECT_EQ because the ASSERT macros return from the
  // function and so cannot be used in a constructor. The test goes on after such a failure, and
  // obj_ starts as null so that the destructor can tell whether there is an object to close.
  Struct(logvane::Host* host, uint32_t typeId) {
    EXPECT_EQ(tessel::host::CreateStruct(host->root().root()->Obj(), typeId, &obj_), 0);
  }
  ~Struct() {
    if (obj_ != nullptr) (void)obj_->Close();
  }
  tessel::iObj* obj() const { return obj_; }
  // The cast is unchecked: T must be the field layout that belongs to the typeId given to the
  // constructor. The pointer leads into the object, so use it only while this Struct lives.
  template <typename T>
  T* fields() const {
    return static_cast<T*>(lgv::host::StructFace(obj_)->Fields());
  }
  // Reads the chain afresh on every call and returns a copy, so a result taken before an operation
  // can be compared with one taken after it.
  std::vector<uint64_t> ancestors() const {
    std::vector<uint64_t> a, h;
    EXPECT_EQ(tessel::host::ReadObjectChain(obj_, &a, &h), 0);
    return a;
  }
  std::vector<uint64_t> hashes() const {
    std::vector<uint64_t> a, h;
    EXPECT_EQ(tessel::host::ReadObjectChain(obj_, &a, &h), 0);
    return h;
  }

 private:
  tessel::iObj* obj_ = nullptr;
};

TEST_F(ObjectServiceTest, MissingDatabasesAnswerInvalidArgWithoutTraceOrOutput) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  Struct chain(host_.get(), tessel::STRUCT_OBJECT_CHAIN);
  TraceCapture trace(host_.get(), 600);
  char16_t buffer[16];
  // Recognisable start values: the checks after the calls find them unchanged only if no refused
  // call wrote to its outputs.
  uint32_t length = 0x1234, type = 0x5678;
  uint64_t id = 0xDEADBEEFull;
  struct Case {
    const char* name;
    tResult result;
  };
  // The calls run here, in order, while the array is initialised, so they fall inside the trace
  // capture opened above. For the methods that take an id, the database is the top byte of the
  // high word: 0x30000000 names database 48, 0x31000000 names 49 and 0xFF000000 names 255. The "no
  // target" case names database 0 and is refused for its null structure instead.
  const Case cases[] = {
      {"FindObject 0xFF", api->FindObject(0xFF, 1, u"x", -2, 1, 0, 0, 0, &id)},
      {"FindObject 48 never opened", api->FindObject(48, 1, u"x", -2, 1, 0, 0, 0, &id)},
      {"FindObjectByPath 200", api->FindObjectByPath(200, 5, u"x", -2, 1, 0, &id)},
      {"GetObjectName 0xFF", api->GetObjectName(1, 0xFF000000u, buffer, sizeof buffer, &length, 0, &type)},
      {"GetObjectName 48", api->GetObjectName(1, 0x30000000u, buffer, sizeof buffer, &length, 0, &type)},
      {"GetObjectProperty", api->GetObjectProperty(1, 0x31000000u, buffer, sizeof buffer, &length, 1)},
      {"SetObjectProperty", api->SetObjectProperty(1, 0xFF000000u, buffer, 4, 1)},
      {"GetObjectStruct", api->GetObjectStruct(1, 0xFF000000u, chain.obj(), 1)},
      {"GetObjectStruct no target", api->GetObjectStruct(1, 0, nullptr, 1)},
      {"SetObjectStruct", api->SetObjectStruct(1, 0xFF000000u, chain.obj(), 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, LGV_E_INVALID_ARG) << c.name;
  EXPECT_EQ(id, 0xDEADBEEFull);
  EXPECT_EQ(length, 0x1234u);
  EXPECT_EQ(type, 0x5678u);
  EXPECT_EQ(LinesStartingWith(trace.Stop(), "lgv\t"), std::vector<std::string>{});
}

TEST_F(ObjectServiceTest, FindObjectTraceLineByType) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  // Not terminated: only the units that the size gives belong to the name.
  const char16_t unterminated[] = {u'a', u'b', u'c', u'X', u'Y', u'Z'};
  const char narrow[] = "narrow";
  const char16_t* five = u"five";
  char hex[16];
  // The trace shows a pointer as eight hexadecimal digits, so the expected text keeps only the low
  // 32 bits. The literal is held in a variable because the call must get the very pointer printed
  // here, and two equal literals need not share an address.
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(five)));
  struct Case {
    uint32_t type;
    const void* name;
    int32_t size;
    std::string shown;  // the name's place in the line
  };
  // A size of -2 goes with a zero-terminated UTF-16 name and -1 with a zero-terminated narrow one.
  // A positive size counts bytes, not units: 6 bytes are three units, so "abc" is shown and "XYZ"
  // is not.
  const Case cases[] = {
      {1, u"/tr/one", -2, "/tr/one"},
      {4, u"HKLM\\K\\V", -2, "HKLM\\K\\V"},
      {7, u"seven", -2, ""},  // not a text type: the pointer in hexadecimal (below)
      {5, five, -2, hex},
      {1, unterminated, 6, "abc"},
      {1, narrow, -1, "narrow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    TraceCapture trace(host_.get(), 500);
    uint64_t id = 0;
    tResult r = api->FindObject(0, c.type, c.name, c.size, 1, 0x10, 0, 0, &id);
    const auto lines = LinesStartingWith(trace.Stop(), "lgv\tFindObject(");
    ASSERT_EQ(lines.size(), 1u);
    std::string shown = c.shown;
    // The type 7 row has its literal inside the table, so its pointer text can only be made here,
    // from c.name.
    if (c.type == 7) {
      char h[16];
      std::snprintf(h, sizeof h, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.name)));
      shown = h;
    }
    char tail[128];
    // The tail is built from the id and result that the call really returned, so the line has to
    // agree with them whatever they are. The id is printed in hexadecimal without padding, the
    // size in decimal.
    std::snprintf(tail, sizeof tail, ",%d,1,0,%llX) = 0x%08X (%s)", c.size, static_cast<unsigned long long>(id),
                  static_cast<unsigned>(r), ResultDescription(r));
    char head[32];
    // The type and the argument after it are traced in hexadecimal, which is why the 0x10 passed
    // above appears as 10.
    std::snprintf(head, sizeof head, "lgv\tFindObject(0,%X,10,", c.type);
    EXPECT_EQ(lines[0], head + shown + tail);
  }
  // A failure is traced with id 0 and stores 0, 0.
  TraceCapture trace(host_.get(), 500);
  uint64_t id = 0xDEADBEEFull;
  // Database 6 is a valid index that has not been opened. Unlike an invalid index, which leaves
  // the output alone, this failure overwrites the id with 0.
  EXPECT_EQ(api->FindObject(6, 1, u"/x", -2, 1, 0, 0, 0, &id), LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(LinesStartingWith(trace.Stop(), "lgv\tFindObject("),
            std::vector<std::string>{"lgv\tFindObject(6,1,0,/x,-2,1,0,0) = 0x800000C2 (database not open)"});
}

TEST_F(ObjectServiceTest, IdsCarryTheirDatabaseBothWays) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  uint64_t top = 0, child = 0, again = 0;
  ASSERT_EQ(Find(api, 5, 7, u"top", true, &top), 0);
  EXPECT_EQ(top, MakeId(1, 0x05000001u));  // record 1 of segment 1's own dictionary
  {
    TraceCapture trace(host_.get(), 500);
    ASSERT_EQ(Find(api, 5, 3, u"child", true, &child, top), 0);
    // The caller gets 0x0500000100000002, with database 5 in the top byte. The trace line below
    // shows the same id as 100000002, without that byte, while the parent keeps it:
    // 500000100000001.
    EXPECT_EQ(child, MakeId(2, 0x05000001u));
    // The parent as given, the result id as the database made it.
    EXPECT_EQ(LinesStartingWith(trace.Stop(), "lgv\tFindObject("),
              std::vector<std::string>{
                  "lgv\tFindObject(5,3,0,child,-2,1,500000100000001,100000002) = 0x00000000 (No error)"});
  }
  ASSERT_EQ(api->FindObjectByPath(5, 7, u"top", -2, 0, 0, &again), 0);
  EXPECT_EQ(again, top);
  EXPECT_EQ(NameOf(api, top), u"top");
  // In database 0 the same names live in the global dictionary.
  uint64_t global = 0;
  ASSERT_EQ(Find(api, 0, 7, u"top", true, &global), 0);
  // An id from the global dictionary has neither a database byte nor a segment, so its high word
  // is 0. Low words 1 to 3 belong to the objects made at start-up, so a new object comes after
  // them.
  EXPECT_EQ(IdHigh(global), 0u);
  EXPECT_GT(IdLow(global), 3u);

  // Properties: the length is passed in and the operation's value passed back.
  const char value[] = "0123456789";
  ASSERT_EQ(api->SetObjectProperty(IdLow(child), IdHigh(child), value, 10, 0x42), 0);
  char small[4] = {};
  uint32_t length = 999;
  // A buffer that is too small is still filled as far as it goes: 4 of the 10 bytes arrive, and
  // length reports the full 10 so that the caller can retry with enough room.
  EXPECT_EQ(api->GetObjectProperty(IdLow(child), IdHigh(child), small, sizeof small, &length, 0x42),
            LGV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::string(small, 4), "0123");
  char whole[16] = {};
  EXPECT_EQ(api->GetObjectProperty(IdLow(child), IdHigh(child), whole, sizeof whole, nullptr, 0x42), 0);
  EXPECT_EQ(std::string(whole, 10), "0123456789");
  // The value was stored on child, so the same number 0x42 finds nothing on its parent: properties
  // are not inherited.
  EXPECT_EQ(api->GetObjectProperty(IdLow(top), IdHigh(top), whole, sizeof whole, &length, 0x42), LGV_E_NOT_FOUND);
}

TEST_F(ObjectServiceTest, GetObjectNameOutputsAndTraceLines) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  uint64_t file = 0, other = 0;
  ASSERT_EQ(Find(api, 0, 1, u"/n/file.txt", true, &file), 0);
  ASSERT_EQ(Find(api, 0, 9, u"nine", true, &other), 0);
  const std::u16string full = u"/n/file.txt";
  char16_t buffer[64];
  struct Case {
    const char* name;
    uint64_t id;
    char16_t* buffer;
    uint32_t size;
    tResult result;
    uint32_t length;
    uint32_t type;
    std::vector<std::string> lines;
  };
  char failedId[64];
  // The expected lines are formatted at run time because the id is whatever the dictionary gave
  // the file.
  std::snprintf(failedId, sizeof failedId, "lgv\tGetObjectName(0:%llX) failed 0x80000044 (Buffer too small)",
                static_cast<unsigned long long>(file));
  char shownId[64];
  std::snprintf(shownId, sizeof shownId, "lgv\tGetObjectName(0:%llX) => /n/file.txt",
                static_cast<unsigned long long>(file));
  // Sizes and lengths are in bytes: the 11 units of "/n/file.txt" make 22, which is reported even
  // when the buffer of 8 is too small. Asking for the length alone and naming an object of a type
  // that is not text both succeed without a trace line.
  const Case cases[] = {
      {"whole name", file, buffer, sizeof buffer, 0, uint32_t(full.size() * 2), 1, {shownId}},
      {"length only", file, nullptr, 0, 0, uint32_t(full.size() * 2), 1, {}},
      {"too small", file, buffer, 8, LGV_E_BUFFER_TOO_SMALL, uint32_t(full.size() * 2), 1, {failedId}},
      {"not a text type", other, buffer, sizeof buffer, 0, 8, 9, {}},
      {"no such object",
       MakeId(999, 0),
       buffer,
       sizeof buffer,
       LGV_E_READ_FAILED,
       0,
       0,
       {"lgv\tGetObjectName(0:3E7) failed 0x800000CA (file read failed or short)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TraceCapture trace(host_.get(), 500);
    // The type starts at 0xFF so that the 0 expected for a missing object must have been written
    // by the call.
    uint32_t length = 0, type = 0xFF;
    EXPECT_EQ(api->GetObjectName(IdLow(c.id), IdHigh(c.id), c.buffer, c.size, &length, 0, &type), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(LinesStartingWith(trace.Stop(), "lgv\tGetObjectName("), c.lines);
  }
  // Neither buffer nor type: nothing is looked at, not even the id.
  EXPECT_EQ(api->GetObjectName(999, 0, nullptr, 0, nullptr, 0, nullptr), 0);
}

TEST_F(ObjectServiceTest, ObjectChainKeepsWhatLiesAboveTheNearestTypeOneObject) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  // Gets the expected hash from the database directly, past the interface. The database there
  // takes its own form of the id, so the top byte is removed first: high word 0x05000001 becomes
  // 1.
  auto hashOf = [&](uint32_t index, uint64_t id) {
    uint64_t hash = 0;
    EXPECT_EQ(lgv::GetObjectInfo(Impl(api)->FixedDatabase(index), MakeId(IdLow(id), IdLocalHigh(IdHigh(id))), nullptr,
                                 &hash, nullptr),
              0);
    return hash;
  };
  // Database 5: a, b under a, c under b (caller-defined types).
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(Find(api, 5, 7, u"a", true, &a), 0);
  ASSERT_EQ(Find(api, 5, 7, u"b", true, &b, a), 0);
  ASSERT_EQ(Find(api, 5, 7, u"c", true, &c, b), 0);
  {
    Struct chain(host_.get(), tessel::STRUCT_OBJECT_CHAIN);
    ASSERT_EQ(api->GetObjectStruct(IdLow(c), IdHigh(c), chain.obj(), 0), 0);
    EXPECT_EQ(chain.ancestors(), (std::vector<uint64_t>{b, a}));  // with the database byte
    // The hashes begin with the object itself and the ancestors with its parent, so c gives three
    // hashes but two ancestors, each list nearest first.
    EXPECT_EQ(chain.hashes(), (std::vector<uint64_t>{hashOf(5, c), hashOf(5, b), hashOf(5, a)}));
  }
  // Database 0: /d/f.txt (folder d, file f.txt), then y under f.txt, z under y.
  uint64_t file = 0, folder = 0, y = 0, z = 0;
  ASSERT_EQ(Find(api, 0, 1, u"/d/f.txt", true, &file), 0);
  // Looked up without creating: the folder must already exist as a result of creating the file's
  // path.
  ASSERT_EQ(Find(api, 0, 2, u"/d", false, &folder), 0);
  ASSERT_EQ(Find(api, 0, 7, u"y", true, &y, file), 0);
  ASSERT_EQ(Find(api, 0, 7, u"z", true, &z, y), 0);
  Struct chain(host_.get(), tessel::STRUCT_OBJECT_CHAIN);
  ASSERT_EQ(api->GetObjectStruct(IdLow(z), IdHigh(z), chain.obj(), 0), 0);
  // Above f.txt: only folder d (its hash first) and what lies above it.
  const auto hashes = chain.hashes();
  ASSERT_FALSE(hashes.empty());
  EXPECT_EQ(hashes[0], hashOf(0, folder));
  for (uint64_t below : {hashOf(0, z), hashOf(0, y), hashOf(0, file)})
    EXPECT_EQ(std::count(hashes.begin(), hashes.end(), below), 0);
  // The folder is in this list although its hash is in the other: it is now the start of the
  // chain, and a chain's own start is not among its ancestors.
  for (uint64_t below : {y, file, folder}) {
    const auto ancestors = chain.ancestors();
    EXPECT_EQ(std::count(ancestors.begin(), ancestors.end(), below), 0);
  }
  // Id 0: arrays untouched, result 0.
  const auto before = std::make_pair(chain.ancestors(), chain.hashes());
  EXPECT_EQ(api->GetObjectStruct(0, 0, chain.obj(), 0), 0);
  EXPECT_EQ(std::make_pair(chain.ancestors(), chain.hashes()), before);
}

TEST_F(ObjectServiceTest, StructuresRoundTripThroughPropertiesOfAnySize) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  uint64_t id = 0;
  ASSERT_EQ(Find(api, 0, 7, u"holder", true, &id), 0);
  // The serialized size of a blob with no bytes, to place sizes at 512.
  uint32_t empty = 0;
  {
    Struct blob(host_.get(), tessel::host::STRUCT_TEST_BLOB);
    // With no buffer the call fails as too small but still reports the size it needs, which is the
    // number wanted here.
    ASSERT_EQ(lgv::host::SerializeStruct(blob.obj(), nullptr, 0, -1, 3, &empty), LGV_E_BUFFER_TOO_SMALL);
  }
  // Keeps the table below meaningful: empty + 10 stays well under 512, and c.serialized - empty
  // cannot wrap below zero.
  ASSERT_LT(empty, 100u);
  struct Case {
    uint32_t serialized;  // the serialized form's size
    uint64_t serializeCalls;
  };
  // 512 and 513 sit on either side of the first buffer's size: the former still fits in one call,
  // the latter needs a second.
  const Case cases[] = {{empty + 10, 1}, {512, 1}, {513, 2}, {5000, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serialized);
    Struct source(host_.get(), tessel::host::STRUCT_TEST_BLOB);
    auto* in = source.fields<tessel::host::TestBlobFields>();
    // Both numbers differ from case to case, so a value left over from an earlier round would fail
    // the comparison.
    in->number = c.serialized;
    in->wide = 0x0102030405060708ull ^ c.serialized;
    std::vector<uint8_t> bytes(c.serialized - empty);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    ASSERT_EQ(tessel::host::SetStructBytes(source.obj(), &in->bytes, bytes.data(), uint32_t(bytes.size())), 0);

    // Serialization: once into 512 bytes, a second time when that is too small.
    tessel::host::FaultPlan count;
    // The plan is set just before the call under test, so that only its host calls are counted,
    // and the count is read before the plan is cleared.
    count.scope = tessel::host::FaultPlan::OBJECTS;
    tessel::host::SetFaultPlan(count);
    // The serialized size doubles as the property number, so each case writes a property of its
    // own on the one object.
    ASSERT_EQ(api->SetObjectStruct(IdLow(id), IdHigh(id), source.obj(), c.serialized), 0);
    EXPECT_EQ(tessel::host::HostCallCount(), c.serializeCalls);
    tessel::host::ClearFaultPlan();

    // The property holds exactly the serialized form.
    std::vector<uint8_t> direct(c.serialized);
    uint32_t needed = 0;
    ASSERT_EQ(lgv::host::SerializeStruct(source.obj(), direct.data(), c.serialized, -1, 3, &needed), 0);
    ASSERT_EQ(needed, c.serialized);
    // The 16 spare bytes let a stored value that is too long show up in length.
    std::vector<uint8_t> stored(c.serialized + 16);
    uint32_t length = 0;
    ASSERT_EQ(
        api->GetObjectProperty(IdLow(id), IdHigh(id), stored.data(), uint32_t(stored.size()), &length, c.serialized),
        0);
    ASSERT_EQ(length, c.serialized);
    stored.resize(length);
    EXPECT_EQ(stored, direct);

    Struct target(host_.get(), tessel::host::STRUCT_TEST_BLOB);
    ASSERT_EQ(api->GetObjectStruct(IdLow(id), IdHigh(id), target.obj(), c.serialized), 0);
    auto* out = target.fields<tessel::host::TestBlobFields>();
    EXPECT_EQ(out->number, in->number);
    EXPECT_EQ(out->wide, in->wide);
    // This must hold before the next line, which compares the contents over bytesUsed elements.
    ASSERT_EQ(out->bytes.bytesUsed, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(out->bytes.elements, out->bytes.elements + out->bytes.bytesUsed), bytes);
  }
  // A stored form cut short fails and leaves the target as it was, even
  // where the read's buffer held a whole form just before.
  {
    Struct source(host_.get(), tessel::host::STRUCT_TEST_BLOB);
    source.fields<tessel::host::TestBlobFields>()->number = 42;
    ASSERT_EQ(api->SetObjectStruct(IdLow(id), IdHigh(id), source.obj(), 2), 0);
    std::vector<uint8_t> form(512);
    uint32_t length = 0;
    ASSERT_EQ(api->GetObjectProperty(IdLow(id), IdHigh(id), form.data(), 512, &length, 2), 0);
    // Property 2 holds the whole form and property 3 the same form without its last byte.
    ASSERT_EQ(api->SetObjectProperty(IdLow(id), IdHigh(id), form.data(), length - 1, 3), 0);
    Struct target(host_.get(), tessel::host::STRUCT_TEST_BLOB);
    ASSERT_EQ(api->GetObjectStruct(IdLow(id), IdHigh(id), target.obj(), 2), 0);
    // Reading property 2 set the number to 42, so it is changed to 7 here. If the short read were
    // completed by the byte left from the whole form, 42 would come back.
    target.fields<tessel::host::TestBlobFields>()->number = 7;
    EXPECT_EQ(api->GetObjectStruct(IdLow(id), IdHigh(id), target.obj(), 3), LGV_E_INVALID_ARG);
    EXPECT_EQ(target.fields<tessel::host::TestBlobFields>()->number, 7u);
  }
  // No such property: the read's result, the target untouched.
  Struct target(host_.get(), tessel::host::STRUCT_TEST_BLOB);
  // No case wrote property 1. The missing property gives LGV_E_NOT_FOUND, distinct from the
  // LGV_E_INVALID_ARG of a form that is there but cut short.
  EXPECT_EQ(api->GetObjectStruct(IdLow(id), IdHigh(id), target.obj(), 1), LGV_E_NOT_FOUND);
  EXPECT_EQ(target.fields<tessel::host::TestBlobFields>()->number, 0u);
}

}  // namespace
}  // namespace lgvtest
