// From typed names to objects: the worked example byte for byte, roots and
// components of every kind, special lengths, lookups without creation.

#include <string>

#include "dictionary/object_types.h"
#include "dictionary_fixture.h"
#include "events/find_object.h"

namespace lgvtest {
namespace {

using lgv::FindObjectPath;
using lgv::tResult;

constexpr uint32_t D = 0x2A;  // dictionary id of the fixture's segment

class FindObjectTest : public DictionaryFixture {
 protected:
  void SetUp() override {
    DictionaryFixture::SetUp();
    OpenSegmentDictionary(D);
  }
  tResult Find(uint32_t type, const std::u16string& name, bool create, uint64_t* id, uint64_t parent = 0,
               uint32_t adjust = 0) {
    return FindObjectPath(&segment_, true, type, adjust, name.data(), int32_t(2 * name.size()), create, parent, id);
  }
  struct Info {
    std::string name;  // stored bytes
    uint64_t parent = 0;
    uint8_t flags = 0, type = 0;
  };
  Info InfoOf(uint64_t id) {
    Info info;
    char buffer[512];
    uint32_t length = 0;
    EXPECT_EQ(dict_->GetObjectInfo(id, buffer, sizeof buffer, &length, &info.parent, &info.flags, &info.type, nullptr),
              0);
    info.name.assign(buffer, length);
    return info;
  }
  uint64_t Count() {
    lgv::cLockGuard g(dict_->Lock());
    return dict_->RecordCount();
  }
};

TEST_F(FindObjectTest, WorkedExampleByteForByte) {
  uint64_t id = 0;
  ASSERT_EQ(Find(1, u"C:\\dir\\file.txt", true, &id), 0);
  EXPECT_EQ(id, Id(3, D));
  CloseDictionary();

  EXPECT_EQ(Data(), (Bytes{'O', 'D', 'B', 'O', 'C', ':', 'd', 'i', 'r', 'f', 'i', 'l', 'e', '.', 't', 'x', 't'}));

  Bytes records = {'P', 'L', 'D', 'B', 12, 0, 0, 0, 29, 0, 0, 0};
  for (const Bytes& r : {RecordBytes(0xF6421B83E11B14FBull, 0, 4, 2, 0x01, 20),
                         RecordBytes(0x3EB17711082D599Bull, Id(1, D), 6, 3, 0x01, 2),
                         RecordBytes(0x83597650F9AB8DCCull, Id(2, D), 9, 8, 0x01, 1)})
    records.insert(records.end(), r.begin(), r.end());
  EXPECT_EQ(Records(), records);

  Bytes index = {'O', 'D', 'B', 'T'};
  Put32(index, 16);
  Put64(index, 1040);
  index.resize(1040, 0);
  index[1020] = 1;
  index[636] = 2;
  index[832] = 3;
  EXPECT_EQ(Index(), index);
}

// The example continued: file.txt gets a link property (scrambled value,
// one-entry table, record rewritten).
TEST_F(FindObjectTest, WorkedExampleLinkPropertyByteForByte) {
  uint64_t id = 0;
  ASSERT_EQ(Find(1, u"C:\\dir\\file.txt", true, &id), 0);
  uint64_t link = Id(1, D);
  ASSERT_EQ(dict_->SetObjectProperty(id, &link, 8, 0xCD000001), 0);
  uint64_t back = 0;
  uint32_t length = 0;
  ASSERT_EQ(dict_->GetObjectProperty(id, &back, 8, &length, 0xCD000001), 0);
  EXPECT_EQ(back, link);
  CloseDictionary();
  Bytes data = {'O', 'D', 'B', 'O', 'C',  ':',  'd',  'i',  'r',  'f',  'i',  'l', 'e',
                '.', 't', 'x', 't', 0xB8, 0x79, 0x37, 0x9E, 0x93, 0x79, 0x37, 0x9E};
  Put32(data, 0xCD000001);
  Put32(data, 17);
  Put32(data, 0x80080008);
  EXPECT_EQ(Data(), data);
  Bytes records = Records();
  ASSERT_EQ(records.size(), 12u + 3 * 29);
  EXPECT_EQ(Bytes(records.begin() + 12 + 2 * 29, records.end()),
            RecordBytes(0x83597650F9AB8DCCull, Id(2, D), 9, 8, 0x01, 1, 25, 1));
}

TEST_F(FindObjectTest, SameNameInOtherCaseFindsTheFirstObjects) {
  uint64_t first = 0, second = 0;
  ASSERT_EQ(Find(1, u"C:\\dir\\file.txt", true, &first), 0);
  ASSERT_EQ(Find(1, u"c:\\DIR\\FILE.TXT", true, &second), 0);
  EXPECT_EQ(first, second);
  EXPECT_EQ(Count(), 3u);
  EXPECT_EQ(InfoOf(second).name, "file.txt");
  ASSERT_EQ(Find(1, u"c:\\DIR\\FILE.TXT", false, &second), 0);
  EXPECT_EQ(first, second);
}

// Each path becomes a chain of (stored name, type) from the root down.
TEST_F(FindObjectTest, RootsAndComponents) {
  std::u16string volume = u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
  struct Case {
    uint32_t type;
    std::u16string path;
    std::vector<std::pair<std::string, uint8_t>> chain;  // root first
  };
  const Case cases[] = {
      {1, u"C:\\dir\\file.txt", {{"C:", 20}, {"dir", 2}, {"file.txt", 1}}},
      {1, u"\\\\?\\C:\\dir", {{"C:", 20}, {"dir", 1}}},
      {2, u"\\\\?\\UNC\\srv\\share", {{"UNC\\srv", 27}, {"share", 2}}},
      {2, u"\\\\srv\\share", {{"\\\\srv", 27}, {"share", 2}}},
      {1, u"a/b", {{"a", 2}, {"/b", 1}}},
      {1, u"a\\\\b", {{"a", 2}, {"b", 1}}},
      {1, u"/usr/lib/x.so", {{"/usr", 2}, {"/lib", 2}, {"/x.so", 1}}},
      {1, u"C:/dir", {{"C:", 20}, {"/dir", 1}}},
      {1, u"C:dir", {{"C:", 20}, {"dir", 1}}},
      {2, u"C:\\dir\\", {{"C:", 20}, {"dir", 2}}},
      {3, u"HKLM\\Software\\X", {{"HKLM", 24}, {"Software", 3}, {"X", 3}}},
      {3, u"HKEY_USERS\\S\\V", {{"HKEY_USERS", 24}, {"S", 3}, {"V", 3}}},
      {3, u"Software\\X", {{"Software", 3}, {"X", 3}}},
      {1, volume + u"dir\\f", {{std::string(volume.begin(), volume.end()), 22}, {"dir", 2}, {"f", 1}}},
      {1, u"C:", {{"C:", 20}}},
      {1, u"\\\\?\\x\\y", {{"x", 2}, {"y", 1}}},
  };
  for (const Case& c : cases) {
    std::string what(c.path.begin(), c.path.end());
    uint64_t id = 0;
    ASSERT_EQ(Find(c.type, c.path, true, &id), 0) << what;
    std::vector<std::pair<std::string, uint8_t>> chain;
    for (uint64_t at = id; at != 0 && chain.size() < 10;) {
      Info info = InfoOf(at);
      chain.insert(chain.begin(), {info.name, info.type});
      at = info.parent;
    }
    EXPECT_EQ(chain, c.chain) << what;
  }
}

TEST_F(FindObjectTest, LongPathAndPlainFormsMeetUnderTheSameRoot) {
  uint64_t plain = 0, longForm = 0, unc = 0, longUnc = 0;
  ASSERT_EQ(Find(1, u"C:\\dir", true, &plain), 0);
  ASSERT_EQ(Find(1, u"\\\\?\\c:\\DIR", true, &longForm), 0);
  EXPECT_EQ(plain, longForm);
  ASSERT_EQ(Find(2, u"\\\\srv\\share", true, &unc), 0);
  ASSERT_EQ(Find(2, u"\\\\?\\UNC\\srv\\share", true, &longUnc), 0);
  EXPECT_NE(unc, longUnc);  // different roots, same component name
  EXPECT_EQ(InfoOf(unc).name, InfoOf(longUnc).name);
}

TEST_F(FindObjectTest, WholeNamesAndRegistryHandles) {
  uint64_t id = 0;
  // Type 4 with its default flags does not split.
  ASSERT_EQ(Find(4, u"HKLM\\Software\\X", true, &id), 0);
  Info info = InfoOf(id);
  EXPECT_EQ(info.name, "HKLM\\Software\\X");
  EXPECT_EQ(info.type, 4);
  EXPECT_EQ(info.parent, 0u);
  // With SplitPath set, a value's last component is type 4 under key parents.
  ASSERT_EQ(Find(4, u"HKLM\\K\\V", true, &id, 0, 0x200), 0);
  info = InfoOf(id);
  EXPECT_EQ(info.name, "V");
  EXPECT_EQ(info.type, 4);
  EXPECT_EQ(InfoOf(info.parent).type, 3);
  EXPECT_EQ(InfoOf(InfoOf(info.parent).parent).type, 24);
  // A predefined root handle passed as a 2-unit name is a hive root.
  std::u16string handle = {char16_t(0x0002), char16_t(0x8000)};
  ASSERT_EQ(Find(3, handle, true, &id), 0);
  info = InfoOf(id);
  EXPECT_EQ(info.type, 24);
  EXPECT_EQ(info.name, std::string("\x02\x00\x00\x80", 4));
  EXPECT_EQ(info.flags, 0);  // UTF-8 is not shorter: kept as UTF-16
}

TEST_F(FindObjectTest, CallerDefinedTypesStoreTheBytesGiven) {
  const char16_t name[] = {u'a', 0, u'b', 0};
  uint64_t id = 0, again = 0;
  ASSERT_EQ(FindObjectPath(&segment_, true, 5, 0, name, 8, true, 0, &id), 0);
  EXPECT_EQ(InfoOf(id).name, std::string("a\0\0\0b\0\0\0", 8));
  ASSERT_EQ(FindObjectPath(&segment_, true, 5, 0, name, 8, false, 0, &again), 0);
  EXPECT_EQ(again, id);
  // Type byte only: 0x105 is type 5.
  ASSERT_EQ(FindObjectPath(&segment_, true, 0x105, 0, name, 8, false, 0, &again), 0);
  EXPECT_EQ(again, id);
}

TEST_F(FindObjectTest, SpecialLengths) {
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(FindObjectPath(&segment_, true, 32, 0, u"System", -2, true, 0, &a), 0);
  Info info = InfoOf(a);
  EXPECT_EQ(info.name, "System");
  // -1: up to the first zero byte, read as UTF-16 bytes of that length.
  ASSERT_EQ(FindObjectPath(&segment_, true, 32, 0, u"System", -1, true, 0, &b), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(InfoOf(b).name, "S");  // one byte: the name is "S" in one byte, no UTF-8 form shorter
  // 0 without creation is -2.
  ASSERT_EQ(FindObjectPath(&segment_, true, 32, 0, u"System", 0, false, 0, &c), 0);
  EXPECT_EQ(c, a);
  // 0 with creation: a new anonymous object each time, name ignored.
  uint64_t anon1 = 0, anon2 = 0;
  ASSERT_EQ(FindObjectPath(&segment_, true, 1, 0, u"x", 0, true, 0, &anon1), 0);
  ASSERT_EQ(FindObjectPath(&segment_, true, 1, 0, u"x", 0, true, 0, &anon2), 0);
  EXPECT_NE(anon1, anon2);
  uint64_t hash = 1, parent = 1;
  uint8_t type = 0;
  uint32_t length = 1;
  ASSERT_EQ(dict_->GetObjectInfo(anon1, nullptr, 0, &length, &parent, nullptr, &type, &hash), 0);
  EXPECT_EQ(hash, 0u);
  EXPECT_EQ(parent, 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(dict_->GetObjectHash(anon1), 0u);
}

TEST_F(FindObjectTest, Errors) {
  uint64_t id = 99;
  // Without a name and without creation: invalid, every type.
  for (uint32_t type : {1u, 3u, 4u, 5u, 20u})
    EXPECT_EQ(FindObjectPath(&segment_, true, type, 0, nullptr, 8, false, 0, &id), lgv::LGV_E_INVALID_ARG) << type;
  EXPECT_EQ(FindObjectPath(&segment_, true, 1, 0, u"x", -3, true, 0, &id), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(FindObjectPath(&segment_, true, 1, 0, u"x", 2, true, 0, nullptr), lgv::LGV_E_INVALID_ARG);
  // Anonymous object with a parent.
  EXPECT_EQ(FindObjectPath(&segment_, true, 1, 0, nullptr, 0, true, Id(1, D), &id), lgv::LGV_E_INVALID_ARG);
  // Only separators: no root, no component.
  EXPECT_EQ(Find(1, u"//\\/", true, &id), lgv::LGV_E_UNSPECIFIED);
  EXPECT_EQ(id, 0u);
  // Lookup without creation: the root is made all the same, the component is missing.
  EXPECT_EQ(Find(1, u"D:\\x", false, &id), lgv::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(Count(), 1u);
  EXPECT_EQ(InfoOf(Id(1, D)).name, "D:");
  // Unknown, foreign and anonymous parents.
  uint64_t anon = 0;
  ASSERT_EQ(FindObjectPath(&segment_, true, 1, 0, nullptr, 0, true, 0, &anon), 0);
  for (uint64_t parent : {Id(50, D), Id(1, D + 1), anon})
    EXPECT_EQ(Find(1, u"x", true, &id, parent), lgv::LGV_E_OBJECT_NOT_FOUND) << std::hex << parent;
}

TEST_F(FindObjectTest, ParentGivenSkipsTheRoot) {
  uint64_t dir = 0, file = 0, direct = 0;
  ASSERT_EQ(Find(2, u"C:\\dir", true, &dir), 0);
  ASSERT_EQ(Find(1, u"C:\\dir\\f", true, &file), 0);
  // With a parent, "C:" is a component, not a root.
  ASSERT_EQ(Find(1, u"f", false, &direct, dir), 0);
  EXPECT_EQ(direct, file);
  uint64_t underParent = 0;
  ASSERT_EQ(Find(1, u"C:\\f", true, &underParent, dir), 0);
  EXPECT_EQ(InfoOf(InfoOf(underParent).parent).name, "C:");
  EXPECT_EQ(InfoOf(InfoOf(underParent).parent).type, 2);
}

// The adjustment changes how names are folded and stored.
TEST_F(FindObjectTest, FlagAdjustment) {
  uint64_t upper = 0, lower = 0;
  // Clear FoldCase (0x100) for a caller-defined splitting type: case counts.
  const uint32_t split = 0x600;
  ASSERT_EQ(Find(40, u"AB\\CD", true, &upper, 0, split), 0);
  ASSERT_EQ(Find(40, u"AB\\cd", true, &lower, 0, split), 0);
  EXPECT_NE(upper, lower);
  // Clearing StoreNameUtf8 stores UTF-16.
  uint64_t id = 0;
  ASSERT_EQ(Find(32, u"ab", true, &id, 0, 0x00010000), 0);
  Info info = InfoOf(id);
  EXPECT_EQ(info.name, std::string("a\0b\0", 4));
  EXPECT_EQ(info.flags, 0x00);
}

TEST_F(FindObjectTest, NonAsciiNamesStoreTheShorterForm) {
  uint64_t id = 0;
  // U+00E4 is 2 bytes in UTF-8 and in UTF-16: UTF-8 is not shorter.
  ASSERT_EQ(Find(32, u"\u00e4", true, &id), 0);
  EXPECT_EQ(InfoOf(id).flags, 0x00);
  EXPECT_EQ(InfoOf(id).name, std::string("\xe4\x00", 2));
  ASSERT_EQ(Find(32, u"\u00e4x", true, &id), 0);
  EXPECT_EQ(InfoOf(id).flags, 0x01);
  EXPECT_EQ(InfoOf(id).name, "\xc3\xa4x");
}

// A name of an odd number of bytes has no UTF-8 form of all its bytes: the
// conversion takes whole units only, so a UTF-8 form would drop the last
// byte. Such a name is stored as given.
TEST_F(FindObjectTest, OddByteNamesKeepTheirLastByte) {
  struct Case {
    const char* what;
    std::u16string units;
    int32_t length;
    std::string stored;
  };
  const Case cases[] = {
      {"odd length given", u"\u00e4xy", 5, std::string("\xe4\x00x\x00y", 5)},
      {"-1 ending inside a unit", std::u16string{0x0101, 0x0041, 0}, -1, std::string("\x01\x01\x41", 3)},
  };
  for (const Case& c : cases) {
    uint64_t id = 0, again = 0;
    ASSERT_EQ(FindObjectPath(&segment_, true, 32, 0, c.units.data(), c.length, true, 0, &id), 0) << c.what;
    Info info = InfoOf(id);
    EXPECT_EQ(info.name, c.stored) << c.what;
    EXPECT_EQ(info.flags, 0x00) << c.what;
    ASSERT_EQ(FindObjectPath(&segment_, true, 32, 0, c.units.data(), c.length, false, 0, &again), 0) << c.what;
    EXPECT_EQ(again, id) << c.what;
  }
}

}  // namespace
}  // namespace lgvtest
