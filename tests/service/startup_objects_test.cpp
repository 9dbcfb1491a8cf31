// The start-up objects of the global dictionary ("System", "Xev", the host
// object), the host-object alias, and the dictionary shared by two service
// objects.

#include "events/object_queries.h"
#include "object_test_support.h"
#include "service/global_dictionary.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

// Little-endian fields of a record file's bytes.
uint32_t U32At(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; --b) v = (v << 8) | uint8_t(s[at + b]);
  return v;
}

TEST_F(ObjectServiceTest, NewFolderHoldsSystemXevAndTheHostObject) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  const std::string records = ReadFile(dir_.path() / "g_objid.dat");
  // "PLDB", header size 12, record size 29; then three records.
  ASSERT_EQ(records.size(), 12u + 3 * 29);
  EXPECT_EQ(records.substr(0, 12), std::string("PLDB\x0c\x00\x00\x00\x1d\x00\x00\x00", 12));
  struct Expected {
    uint32_t nameOffset;
    std::string name;
  };
  // Names follow each other in the data file from offset 4, in UTF-8.
  const Expected expected[] = {{4, "System"}, {10, "Xev"}, {13, kHostName}};
  for (size_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(expected[n].name);
    const std::string rec = records.substr(12 + n * 29, 29);
    EXPECT_NE(rec.substr(0, 8), std::string(8, '\0'));  // name hash
    EXPECT_EQ(rec.substr(8, 8), std::string(8, '\0'));  // no parent
    EXPECT_EQ(U32At(rec, 16), expected[n].nameOffset);  // name offset
    EXPECT_EQ(rec.substr(20, 4), std::string("\0\x01\x01", 3).insert(0, 1, char(expected[n].name.size())));
    EXPECT_EQ(rec.substr(24, 5), std::string(5, '\0'));  // no properties
  }
  // The names read back: 1 through the interface; 2 is the alias, so Xev
  // only through the database itself.
  EXPECT_EQ(NameOf(api, MakeId(1, 0)), u"System");
  EXPECT_EQ(NameOf(api, MakeId(3, 0)), U16(kHostName));
  char16_t xev[8] = {};
  uint32_t length = 0;
  ASSERT_EQ(lgv::GetObjectName(Impl(api)->FixedDatabase(0), MakeId(2, 0), xev, sizeof xev, &length, 0, nullptr), 0);
  EXPECT_EQ(std::u16string(xev, length / 2), u"Xev");

  // A second Initialize on the same folder creates nothing more.
  services_.clear();
  ASSERT_NE(Open(dir_.str()), nullptr);
  EXPECT_EQ(ReadFile(dir_.path() / "g_objid.dat"), records);
}

TEST_F(ObjectServiceTest, HostObjectAliasInFindObjectAndGetObjectName) {
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  TraceCapture trace(host_.get(), 500);
  uint64_t id = 0;
  EXPECT_EQ(Find(api, 0, 1, U16(kHostName), false, &id), 0);
  EXPECT_EQ(id, MakeId(2, 0));
  // Another case of the name finds the same object.
  EXPECT_EQ(Find(api, 0, 1, u"LGVHOST", true, &id), 0);
  EXPECT_EQ(id, MakeId(2, 0));
  // Xev itself, record 2, is not the host object: reported as it is.
  EXPECT_EQ(Find(api, 0, 1, u"Xev", false, &id), 0);
  EXPECT_EQ(id, MakeId(2, 0));
  uint32_t type = 0;
  EXPECT_EQ(NameOf(api, MakeId(2, 0), nullptr, &type), U16(kHostName));
  EXPECT_EQ(type, 1u);
  const auto lines = trace.Stop();
  const auto finds = LinesStartingWith(lines, "lgv\tFindObject(");
  ASSERT_EQ(finds.size(), 3u);
  EXPECT_EQ(finds[0], "lgv\tFindObject(0,1,0,lgvhost,-2,0,0,2) = 0x00000000 (No error)");
  EXPECT_EQ(finds[1], "lgv\tFindObject(0,1,0,LGVHOST,-2,1,0,2) = 0x00000000 (No error)");
  const auto names = LinesStartingWith(lines, "lgv\tGetObjectName(");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], "lgv\tGetObjectName(0:3) => lgvhost");

  // The alias as a parent id means the host object too.
  uint64_t child = 0;
  ASSERT_EQ(Find(api, 0, 7, u"child", true, &child, MakeId(2, 0)), 0);
  uint64_t parent = 0;
  ASSERT_EQ(lgv::GetObjectInfo(Impl(api)->FixedDatabase(0), child, &parent, nullptr, nullptr), 0);
  EXPECT_EQ(parent, MakeId(3, 0));
  // Properties through the alias land on the host object.
  const uint32_t value = 0xA1B2C3D4;
  ASSERT_EQ(api->SetObjectProperty(2, 0, &value, 4, 77), 0);
  uint32_t back = 0, length = 4;
  ASSERT_EQ(api->GetObjectProperty(3, 0, &back, 4, &length, 77), 0);
  EXPECT_EQ(back, value);
}

TEST_F(ObjectServiceTest, ReadOnlyServiceLooksTheHostObjectUpWithoutCreating) {
  ASSERT_NE(Open(dir_.str()), nullptr);
  services_.clear();
  const auto before = Snapshot(dir_.path());
  // The same host: the host object is found, the alias works.
  iLogvane* api = Open(dir_.str(), true);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(NameOf(api, MakeId(2, 0)), U16(kHostName));
  services_.clear();
  // A host of another name: nothing is created, no host object is stored
  // and the alias names no database.
  ASSERT_NO_FATAL_FAILURE(OpenHost("otherhost"));
  api = Open(dir_.str(), true);
  ASSERT_NE(api, nullptr);
  tResult r = 0;
  EXPECT_EQ(NameOf(api, MakeId(2, 0), &r), u"");
  EXPECT_EQ(r, LGV_E_INVALID_ARG);
  uint64_t id = 7;
  EXPECT_EQ(Find(api, 0, 1, u"otherhost", true, &id), LGV_E_PROHIBITED);
  EXPECT_EQ(id, 0u);
  services_.clear();
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

TEST_F(ObjectServiceTest, ReadersShareOneDictionaryBesideTheWritersAndItsFilesCloseAfterBoth) {
  const fs::path records = dir_.path() / "g_objid.dat";
  const int32_t users = lgv::GlobalDictionaryUsers();
  Service* writer = NewService(dir_.str());
  ASSERT_EQ(writer->Initialize(), 0);
  EXPECT_EQ(OpenDescriptors(records), 1);
  uint64_t made = 0, seen = 0;
  ASSERT_EQ(Find(writer->api(), 0, 7, u"shared", true, &made), 0);

  // A second writer is refused and holds nothing.
  Service* second = NewService(dir_.str());
  EXPECT_EQ(second->Initialize(), LGV_E_LOCKED);
  EXPECT_EQ(OpenDescriptors(records), 1);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users + 1);

  // Readers open one read-only dictionary of their own; the second reader
  // finds it open and does not open its files again.
  Service* first = NewService(dir_.str(), true);
  Service* other = NewService(dir_.str(), true);
  ASSERT_EQ(first->Initialize(), 0);
  EXPECT_EQ(OpenDescriptors(records), 2);
  ASSERT_EQ(other->Initialize(), 0);
  EXPECT_EQ(OpenDescriptors(records), 2);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users + 3);
  EXPECT_EQ(Impl(first->api())->GlobalDictionary(), Impl(other->api())->GlobalDictionary());
  EXPECT_NE(Impl(first->api())->GlobalDictionary(), Impl(writer->api())->GlobalDictionary());
  ASSERT_EQ(Find(other->api(), 0, 7, u"shared", false, &seen), 0);
  EXPECT_EQ(seen, made);
  EXPECT_EQ(ReadFile(records).size(), 12u + 4 * 29);  // the start-up objects once
  EXPECT_EQ(NameOf(other->api(), MakeId(2, 0)), U16(kHostName));

  EXPECT_EQ(first->Close(), 0);
  EXPECT_EQ(OpenDescriptors(records), 2);
  EXPECT_EQ(NameOf(other->api(), made), u"shared");
  EXPECT_EQ(other->Close(), 0);
  EXPECT_EQ(OpenDescriptors(records), 1);
  EXPECT_EQ(writer->Close(), 0);
  EXPECT_EQ(OpenDescriptors(records), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
}

}  // namespace
}  // namespace lgvtest
