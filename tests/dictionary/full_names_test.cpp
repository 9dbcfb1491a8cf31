// Full names rebuilt after their parents' names were kept: every answer is
// the one a walk from the object to the root gives, whatever was asked
// before, including after a link set on an object of the chain.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "events/object_queries.h"
#include "queries_fixture.h"

namespace lgvtest {
namespace {

using lgv::tResult;

class FullNamesTest : public QueriesFixture {
 protected:
  void SetUp() override {
    QueriesFixture::SetUp();
    db_ = OpenDb(true);
  }
  lgv::cEventDatabase* db_ = nullptr;
};

std::u16string Volume(char16_t digit) {
  std::u16string v = u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
  v[11] = digit;
  return v;
}

// Names of siblings and of objects at every depth, each asked twice and in
// both orders (parent first, child first), in every stored form: ASCII,
// UTF-8 beyond ASCII, UTF-16, and parents longer than a kept name holds.
TEST_F(FullNamesTest, NamesAreTheSameWhateverWasAskedBefore) {
  const std::u16string longFolder(200, u'd');
  const std::u16string longerThanKept(1100, u'e');
  const std::vector<std::u16string> paths = {
      u"C:\\a\\b\\c\\one.txt",
      u"C:\\a\\b\\c\\two.txt",
      u"C:\\a\\b\\c",
      u"C:\\a\\b\\three.txt",
      u"C:\\\u00DCn\u00EF\\c\u00F6de\\f.txt",
      u"C:\\\u65E5\u672C\\\u65E5\u672C\u65E5\\x.y",
      u"C:\\" + longFolder + u"\\sub\\leaf",
      u"C:\\" + longFolder + u"\\sub\\other",
      u"C:\\" + longerThanKept + u"\\leaf",
      u"C:\\" + longerThanKept + u"\\other",
      u"D:\\dir/with/slashes\\end",
      u"D:\\dir/with/slashes\\end\\below",
  };
  std::vector<uint64_t> ids;
  for (const std::u16string& p : paths) ids.push_back(Find(db_, 1, p));
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < paths.size(); ++k) {
      const size_t i = round == 0 ? k : paths.size() - 1 - k;
      SCOPED_TRACE(::testing::Message() << "round " << round << " path " << i);
      for (int twice = 0; twice < 2; ++twice) {
        Name n = NameOf(db_, ids[i]);
        EXPECT_EQ(n.result, 0);
        EXPECT_EQ(n.text, paths[i]);
        EXPECT_EQ(n.length, 2 * paths[i].size());
      }
    }
  }
}

// Once the parent's name is kept, every buffer size still gets the name's
// first part, the full length, and the terminator only where it fits.
TEST_F(FullNamesTest, EveryBufferSizeAfterTheParentsNameWasKept) {
  const std::u16string full = u"C:\\dir\\sub\\file.txt";
  const uint64_t id = Find(db_, 1, full);
  ASSERT_EQ(NameOf(db_, Find(db_, 1, u"C:\\dir\\sub\\sibling")).text, u"C:\\dir\\sub\\sibling");
  ExpectEveryBufferSize(db_, id, full, true);
  uint32_t length = 0;
  EXPECT_EQ(lgv::GetObjectName(db_, id, nullptr, 0, &length, 0, nullptr), 0);
  EXPECT_EQ(length, uint32_t(2 * full.size()));
}

// A link set on an object of the chain after names below it were asked:
// the names asked afterwards follow it (a registry key in the middle of a
// chain, a volume root at its top).
TEST_F(FullNamesTest, NamesFollowALinkSetAfterThemOnTheirChain) {
  struct Case {
    const char* what;
    uint64_t linked;    // the object of the chain that gets the link
    uint64_t target;    // what it is linked to
    uint32_t leafType;  // of the two objects named, children of parent
    uint64_t parent;
    std::u16string before;      // the first object's name before the link
    std::u16string afterwards;  // and after it
  };
  const uint64_t k1 = Find(db_, 3, u"HKLM\\A\\K1");
  const uint64_t volume = Find(db_, 1, Volume('3'));
  const Case cases[] = {
      {"key in the middle", k1, Find(db_, 3, u"HKLM\\B\\K2"), 4, Find(db_, 3, u"sub", 0, k1), u"HKLM\\A\\K1\\sub/X",
       u"HKLM\\B\\K2\\sub/X"},
      {"volume root", volume, Find(db_, 1, u"Q:"), 1, Find(db_, 2, u"dir\\sub", 0, volume),
       Volume('3') + u"\\dir\\sub\\X", u"Q:\\dir\\sub\\X"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t id = Find(db_, c.leafType, u"X", 0, c.parent);
    const uint64_t sibling = Find(db_, c.leafType, u"X2", 0, c.parent);
    EXPECT_EQ(NameOf(db_, sibling).text, c.before + u"2");
    EXPECT_EQ(NameOf(db_, id).text, c.before);
    EXPECT_EQ(NameOf(db_, id).text, c.before);
    Link(db_, c.linked, c.target);
    EXPECT_EQ(NameOf(db_, id).text, c.afterwards);
    EXPECT_EQ(NameOf(db_, sibling).text, c.afterwards + u"2");
  }
}

}  // namespace
}  // namespace lgvtest
