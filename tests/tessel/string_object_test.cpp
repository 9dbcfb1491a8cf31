#include <cstring>
#include <string>

#include "host_fixture.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using tessel::CP_ANSI;
using tessel::CP_UTF16;

class StringObjectTest : public HostTest {
 protected:
  tessel::iString* Face(tessel::iObj* s) { return static_cast<tessel::iString*>(s->QueryFace(tessel::IID_STRING)); }
};

TEST_F(StringObjectTest, TextSetInEitherCodePageReadsBackInBoth) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"/tmp/rep/", u"/tmp/rep/"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC"
       "1",
       u"\u20AC1"},
      {"x\xF0\x9F\x98\x80", u"x\U0001F600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    for (int32_t cp : {CP_UTF16, CP_ANSI}) {
      tessel::iObj* s = nullptr;
      ASSERT_EQ(obj()->CreateChild(tessel::IID_STRING, tessel::PID_HOST, &s), 0);
      if (cp == CP_UTF16) ASSERT_EQ(Face(s)->SetText(c.utf16.data(), uint32_t(c.utf16.size() * 2), cp, 0), 0);
      else ASSERT_EQ(Face(s)->SetText(c.utf8, uint32_t(std::strlen(c.utf8)), cp, 0), 0);
      uint32_t len16 = 0, len8 = 0;
      ASSERT_EQ(Face(s)->GetLength(CP_UTF16, &len16), 0);
      ASSERT_EQ(Face(s)->GetLength(CP_ANSI, &len8), 0);
      EXPECT_EQ(len16, c.utf16.size() * 2);
      EXPECT_EQ(len8, std::strlen(c.utf8));
      EXPECT_EQ(Text(s), c.utf16);
      char buf[64];
      uint32_t moved = 0;
      ASSERT_EQ(Face(s)->CopyText(buf, sizeof buf, CP_ANSI, 0, 0xFFFF, &moved), 0);
      EXPECT_EQ(std::string(buf, moved), c.utf8);
      EXPECT_EQ(buf[moved], 0);  // zero-terminated when room is left
      EXPECT_EQ(s->Close(), 0);
    }
  }
}

TEST_F(StringObjectTest, SetTextEndsAtSizeOrFirstZero) {
  tessel::iObj* s = NewString(u"");
  const char16_t withZero[] = u"ab\0cd";
  // sizeof gives 12 bytes, the array's own final zero included, but the text stops at the zero
  // after ab.
  ASSERT_EQ(Face(s)->SetText(withZero, sizeof withZero, CP_UTF16, 0), 0);
  EXPECT_EQ(Text(s), u"ab");
  ASSERT_EQ(Face(s)->SetText(u"report", 0xFFFFFFFFu, CP_UTF16, 0), 0);  // zero-terminated
  EXPECT_EQ(Text(s), u"report");
  ASSERT_EQ(Face(s)->SetText("%Report%", 0xFFFFFFFFu, CP_ANSI, 0), 0);
  EXPECT_EQ(Text(s), u"%Report%");
  ASSERT_EQ(Face(s)->SetText("abcdef", 3, CP_ANSI, tessel::STR_FLAG_PATH), 0);
  EXPECT_EQ(Text(s), u"abc");
  (void)s->Close();
}

TEST_F(StringObjectTest, MalformedTextIsRefusedAndTheOldTextKept) {
  tessel::iObj* s = NewString(u"keep");
  const char* bad[] = {"\xC3", "\xC0\x80", "\xED\xA0\x80", "\xFF", "a\x80"};
  for (const char* b : bad)
    EXPECT_EQ(Face(s)->SetText(b, uint32_t(std::strlen(b)), CP_ANSI, 0), logvane::LGV_E_UTF8_CONVERSION);
  EXPECT_EQ(Text(s), u"keep");
  const char16_t lone[] = {0xD800, u'a'};
  ASSERT_EQ(Face(s)->SetText(lone, 4, CP_UTF16, 0), 0);  // UTF-16 is kept as given ...
  uint32_t len = 0;
  EXPECT_EQ(Face(s)->GetLength(CP_ANSI, &len), logvane::LGV_E_UTF8_CONVERSION);  // ... but has no UTF-8 form
  EXPECT_EQ(Face(s)->SetText("x", 1, 437, 0), logvane::LGV_E_NOT_SUPPORTED);
  (void)s->Close();
}

TEST_F(StringObjectTest, CopyTextClampsTheRangeAndCutsOnlyWholeCharacters) {
  tessel::iObj* s = NewString(u"ab\U0001F600c");  // a b <pair> c: 5 units
  char16_t w[8];
  uint32_t moved = 0;
  // The range is start and end, not start and count: units 1 and 2 are copied.
  ASSERT_EQ(Face(s)->CopyText(w, sizeof w, CP_UTF16, 1, 3, &moved), 0);
  EXPECT_EQ(std::u16string(w, moved / 2), u"b\xD83D");  // units, as asked
  ASSERT_EQ(Face(s)->CopyText(w, sizeof w, CP_UTF16, 4, 100, &moved), 0);
  EXPECT_EQ(std::u16string(w, moved / 2), u"c");
  // A start past the end is no error and gives an empty, zero-terminated text.
  ASSERT_EQ(Face(s)->CopyText(w, sizeof w, CP_UTF16, 9, 100, &moved), 0);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(w[0], 0);

  // Too small: the first whole characters and "Buffer too small".
  EXPECT_EQ(Face(s)->CopyText(w, 6, CP_UTF16, 0, 0xFFFF, &moved), logvane::LGV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::u16string(w, moved / 2), u"ab");  // the pair is not split
  char b[8];
  EXPECT_EQ(Face(s)->CopyText(b, 4, CP_ANSI, 0, 0xFFFF, &moved), logvane::LGV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(std::string(b, moved), "ab");  // nor its 4-byte UTF-8 form
  (void)s->Close();
}

TEST_F(StringObjectTest, ClosingAnObjectClosesItsChildren) {
  // Under ASan a leaked or doubly freed child shows here.
  tessel::iObj* parent = NewString(u"parent");
  tessel::iObj* child = nullptr;
  ASSERT_EQ(parent->CreateChild(tessel::IID_STRING, tessel::PID_HOST, &child), 0);
  tessel::iObj* grandchild = nullptr;
  ASSERT_EQ(child->CreateChild(tessel::IID_STRING, tessel::PID_HOST, &grandchild), 0);
  tessel::iObj* second = nullptr;
  ASSERT_EQ(parent->CreateChild(tessel::IID_STRING, tessel::PID_HOST, &second), 0);
  EXPECT_EQ(second->Close(), 0);  // a child closed on its own leaves the others linked
  // Takes child and grandchild with it, so neither is closed here. second must already be out of
  // the list, or it would be freed twice.
  EXPECT_EQ(parent->Close(), 0);
  tessel::iObj* none = nullptr;
  EXPECT_EQ(obj()->CreateChild(4242, 0, &none), logvane::LGV_E_NO_INTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(obj()->Close(), logvane::LGV_E_PROHIBITED);  // the root object is the program's
  // The root keeps string objects the test never closes; the root closes them.
  (void)NewString(u"left open");
}

}  // namespace
}  // namespace lgvtest
