// Links between objects: the root link step of path lookups, links in full
// names, and walks over cyclic links or damaged parent chains, which must
// end.

#include <string>
#include <vector>

#include "events/object_queries.h"
#include "queries_fixture.h"

namespace lgvtest {
namespace {

using lgv::tResult;

std::u16string Volume(char16_t digit) {
  std::u16string v = u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
  v[11] = digit;
  return v;
}

class ObjectLinksTest : public QueriesFixture {
 protected:
  void SetUp() override {
    QueriesFixture::SetUp();
    db_ = OpenDb(true);
  }
  uint8_t TypeOnly(uint64_t id, uint32_t adjust = 0, tResult* result = nullptr) {
    uint8_t type = 0;
    tResult r = lgv::GetObjectName(db_, id, nullptr, 0, nullptr, adjust, &type);
    if (result != nullptr) *result = r;
    return type;
  }
  lgv::cEventDatabase* db_ = nullptr;
};

// A root's link replaces it for the components when the target's type and
// the call's flags say so; anything else keeps the root.
TEST_F(ObjectLinksTest, RootLinkStepOfPathLookups) {
  enum Target { VOLUME, FOLDER, KEY, HIVE, OTHER, ZERO, MISSING, FOREIGN };
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t adjust;
    std::u16string root;
    Target target;
    bool followed;
    std::u16string name;  // of root + "\comp"; empty: not checked
  };
  const Case cases[] = {
      {"drive to volume", 1, 0, u"E:", VOLUME, true, Volume('1') + u"\\comp"},
      {"drive to volume, 0x1000 cleared", 1, 0x10000000, u"F:", VOLUME, false, u"F:\\comp"},
      {"drive to folder", 2, 0, u"G:", FOLDER, true, u"Z:\\target\\comp"},
      {"drive to folder, 0x800 cleared", 1, 0x08000000, u"H:", FOLDER, false, u"H:\\comp"},
      {"drive to hive root", 1, 0x18000000, u"I:", HIVE, true, u"HKEY_USERS\\comp"},
      {"drive to another type", 1, 0, u"J:", OTHER, false, u"J:\\comp"},
      {"link value 0", 1, 0, u"K:", ZERO, false, u"K:\\comp"},
      {"link to no object", 1, 0, u"L:", MISSING, false, u"L:\\comp"},
      {"link into another dictionary", 1, 0, u"M:", FOREIGN, false, u"M:\\comp"},
      {"hive to hive root", 3, 0, u"HKLM", HIVE, true, u"HKEY_USERS\\comp"},
      {"hive to key without 0x800", 3, 0, u"HKCU", KEY, false, u"HKCU\\comp"},
      {"hive to key with 0x800", 3, 0x800, u"HKCR", KEY, true, u"HKEY_USERS\\Target\\comp"},
      {"UNC server to folder", 1, 0, u"\\\\srv", FOLDER, true, u"Z:\\target\\comp"},
      // Not followed by the lookup, but the name follows the volume's link.
      {"volume to drive", 1, 0, Volume('9'), OTHER, false, u"Y:\\comp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t target = 0;
    switch (c.target) {
      case VOLUME: target = Find(db_, 1, Volume('1')); break;
      case FOLDER: target = Find(db_, 2, u"Z:\\target"); break;
      case KEY: target = Find(db_, 3, u"HKEY_USERS\\Target"); break;
      case HIVE: target = Find(db_, 3, u"HKEY_USERS"); break;
      case OTHER: target = Find(db_, 1, u"Y:"); break;  // a drive root
      case ZERO: target = 0; break;
      case MISSING: target = QId(999, 0); break;
      case FOREIGN: target = Find(db_, 2, u"Z:\\own", 0, 0, false); break;  // a folder of segment 1's own dictionary
    }
    const uint64_t root = Find(db_, c.type, c.root, c.adjust);
    Link(db_, root, target);
    const uint64_t comp = Find(db_, c.type, c.root + u"\\comp", c.adjust);
    EXPECT_EQ(ParentOf(db_, comp), c.followed ? target : root);
    // The root alone answers its link target the same way.
    EXPECT_EQ(Find(db_, c.type, c.root, c.adjust), c.followed ? target : root);
    EXPECT_EQ(NameOf(db_, comp).text, c.name);
  }
}

// C: links the volume root V and V links C:. Lookups put the components
// under V; names of them start with C: again. Neither walk loops.
TEST_F(ObjectLinksTest, DriveAndVolumeLinkedToEachOther) {
  const uint64_t c = Find(db_, 1, u"C:");
  const uint64_t v = Find(db_, 1, Volume('0'));
  Link(db_, c, v);
  Link(db_, v, c);

  const uint64_t a = Find(db_, 1, u"C:\\dir\\a");
  const uint64_t dir = ParentOf(db_, a);
  EXPECT_EQ(ParentOf(db_, dir), v);
  EXPECT_EQ(NameOf(db_, a).text, u"C:\\dir\\a");
  // Without 0x1000 the name keeps V (whose name ends in a backslash).
  EXPECT_EQ(NameOf(db_, a, 0x10000000).text, Volume('0') + u"\\dir\\a");
  EXPECT_EQ(NameOf(db_, v).text, Volume('0'));    // type 22's default has no 0x1000
  EXPECT_EQ(NameOf(db_, v, 0x1000).text, u"C:");  // a drive root's link is not followed
  EXPECT_EQ(NameOf(db_, c).text, u"C:");
  EXPECT_EQ(TypeOnly(v, 0x1000), 20);
  EXPECT_EQ(TypeOnly(v), 22);

  // Clearing 0x1000 in the lookup keeps C: for the components: another dir.
  const uint64_t other = Find(db_, 1, u"C:\\dir\\a", 0x10000000);
  EXPECT_NE(other, a);
  EXPECT_EQ(ParentOf(db_, ParentOf(db_, other)), c);
  EXPECT_EQ(NameOf(db_, other).text, u"C:\\dir\\a");
}

// A registry key with a link is named, and typed, as its target, also
// in the middle of a chain.
TEST_F(ObjectLinksTest, KeyLinksInNames) {
  const uint64_t k1 = Find(db_, 3, u"HKLM\\A\\K1");
  const uint64_t k2 = Find(db_, 3, u"HKLM\\B\\K2");
  const uint64_t x = Find(db_, 4, u"X", 0, k1);
  Link(db_, k1, k2);
  EXPECT_EQ(NameOf(db_, k1).text, u"HKLM\\B\\K2");
  EXPECT_EQ(NameOf(db_, x).text, u"HKLM\\B\\K2/X");
  EXPECT_EQ(TypeOnly(k1), 3);

  const uint64_t k3 = Find(db_, 3, u"HKLM\\K3");
  Link(db_, k3, Find(db_, 3, u"HKEY_USERS"));
  EXPECT_EQ(NameOf(db_, k3).text, u"HKEY_USERS");
  EXPECT_EQ(TypeOnly(k3), 24);
}

// Chains of key links of several lengths, open or closed into a cycle: an
// open chain is named as its last key, a cycle ends with LGV_E_DAMAGED for
// every form of the query.
TEST_F(ObjectLinksTest, LinkChainsAndCycles) {
  for (uint32_t n : {1u, 2u, 3u, 10u, 33u}) {
    for (bool cyclic : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n << (cyclic ? " cyclic" : " open"));
      std::vector<uint64_t> keys;
      for (uint32_t i = 0; i <= n; ++i) {
        std::u16string name = u"HKLM\\C" + std::u16string(1, char16_t(u'a' + n % 26)) + (cyclic ? u"c" : u"o") +
                              u"\\K" + std::u16string(1, char16_t(u'A' + i % 26)) +
                              std::u16string(1, char16_t(u'A' + i / 26));
        keys.push_back(Find(db_, 3, name));
      }
      // keys[0] -> keys[1] -> ... -> keys[n-1], then keys[n] or back to keys[0].
      for (uint32_t i = 0; i + 1 < n; ++i) Link(db_, keys[i], keys[i + 1]);
      Link(db_, keys[n - 1], cyclic ? keys[0] : keys[n]);
      const uint64_t value = Find(db_, 4, u"V", 0, keys[0]);
      if (!cyclic) {
        Name last = NameOf(db_, keys[n]);
        EXPECT_EQ(NameOf(db_, keys[0]).text, last.text);
        EXPECT_EQ(NameOf(db_, value).text, last.text + u"/V");
        continue;
      }
      EXPECT_EQ(NameOf(db_, keys[0]).result, lgv::LGV_E_DAMAGED);
      EXPECT_EQ(NameOf(db_, value).result, lgv::LGV_E_DAMAGED);
      tResult r = 0;
      TypeOnly(keys[0], 0, &r);
      EXPECT_EQ(r, lgv::LGV_E_DAMAGED);
      uint32_t length = 0;
      EXPECT_EQ(lgv::GetObjectName(db_, keys[0], nullptr, 0, &length, 0, nullptr), lgv::LGV_E_DAMAGED);
      // A root linked into the cycle stays the root.
      const uint64_t hive = Find(db_, 3, u"HKEY_CURRENT_CONFIG");
      Link(db_, hive, keys[0]);
      const uint64_t below = Find(db_, 3, u"HKEY_CURRENT_CONFIG\\S", 0x800);
      EXPECT_EQ(ParentOf(db_, below), hive);
    }
  }
}

TEST_F(ObjectLinksTest, VolumeLinkCycleEndsWhenFollowed) {
  const uint64_t v1 = Find(db_, 1, Volume('1'));
  const uint64_t v2 = Find(db_, 1, Volume('2'));
  Link(db_, v1, v2);
  Link(db_, v2, v1);
  EXPECT_EQ(NameOf(db_, v1, 0x1000).result, lgv::LGV_E_DAMAGED);
  EXPECT_EQ(NameOf(db_, v1).text, Volume('1'));
  const uint64_t x = Find(db_, 1, Volume('1') + u"x");
  EXPECT_EQ(ParentOf(db_, x), v2);                       // one hop only
  EXPECT_EQ(NameOf(db_, x).result, lgv::LGV_E_DAMAGED);  // type 1's default follows volume links
}

// Parent ids written over in the object-record file: a cycle ends with
// LGV_E_DAMAGED, a parent beyond the records with LGV_E_READ_FAILED, a parent of
// another dictionary with LGV_E_OBJECT_NOT_FOUND.
TEST_F(ObjectLinksTest, DamagedParentChainsEnd) {
  const uint64_t d = Find(db_, 1, u"a\\b\\c\\d");  // a = 1, b = 2, c = 3, d = 4
  ASSERT_EQ(d, QId(4, 0));
  struct Case {
    const char* what;
    uint32_t record;
    uint64_t parent;
    tResult result;
  };
  const Case cases[] = {
      {"a's parent is d", 1, QId(4, 0), lgv::LGV_E_DAMAGED},
      {"a's parent is a", 1, QId(1, 0), lgv::LGV_E_DAMAGED},
      {"c's parent is c", 3, QId(3, 0), lgv::LGV_E_DAMAGED},
      {"a's parent beyond the records", 1, QId(99, 0), lgv::LGV_E_READ_FAILED},
      {"a's parent in another dictionary", 1, QId(1, 5), lgv::LGV_E_OBJECT_NOT_FOUND},
      {"repaired", 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CloseAll();
    PatchParent("g_objid.dat", k.record, k.parent);
    lgv::cEventDatabase* db = OpenDb(true);
    EXPECT_EQ(NameOf(db, d).result, k.result);
    uint32_t length = 0;
    EXPECT_EQ(lgv::GetObjectName(db, d, nullptr, 0, &length, 0, nullptr), k.result);
    if (k.result == 0) {
      EXPECT_EQ(NameOf(db, d).text, u"a\\b\\c\\d");
    }
    if (k.record == 3) PatchParent("g_objid.dat", 3, QId(2, 0));
  }
}

}  // namespace
}  // namespace lgvtest
