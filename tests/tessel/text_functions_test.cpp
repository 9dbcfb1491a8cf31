#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "host_fixture.h"
#include "logvane/constants.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using tessel::CP_ANSI;
using tessel::CP_UTF16;

class TextFunctionsTest : public HostTest {
 protected:
  static std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  tessel::tConvertTextFn convert() {
    return Function<tessel::tConvertTextFn>(tessel::COMPONENT_TEXT, tessel::FN_CONVERT_TEXT);
  }
};

TEST_F(TextFunctionsTest, ImportTableResolvesOnlyKnownFunctions) {
  void* inc = nullptr;
  void* dec = nullptr;
  void* folder = nullptr;
  // Each entry pairs the address of a slot with a component and function number; resolving writes
  // the function's address through that slot.
  tessel::ImportEntry table[] = {{&inc, tessel::COMPONENT_SYSTEM, tessel::FN_ATOMIC_INCREMENT},
                                 {&dec, tessel::COMPONENT_SYSTEM, tessel::FN_ATOMIC_DECREMENT},
                                 {&folder, tessel::COMPONENT_SYSTEM, tessel::FN_CREATE_FOLDER}};
  // Fatal on failure, since the slots are called right after.
  ASSERT_EQ(iroot()->ResolveImportTable(logvane::LOGVANE_PLUGIN_ID, table, 3), 0);
  volatile int32_t n = 5;
  // Both functions return the value after the change: 5 becomes 6, then 5, then 4.
  EXPECT_EQ(reinterpret_cast<tessel::tAtomicFn>(inc)(&n), 6);
  EXPECT_EQ(reinterpret_cast<tessel::tAtomicFn>(dec)(&n), 5);
  EXPECT_EQ(reinterpret_cast<tessel::tAtomicFn>(dec)(&n), 4);

  // The slots start out non-null, so finding null afterwards proves that a failed lookup clears
  // them.
  int marker = 0;
  void* unknown = &marker;
  tessel::ImportEntry bad[] = {{&unknown, tessel::COMPONENT_SYSTEM, 0x0399}};
  EXPECT_EQ(iroot()->ResolveImportTable(logvane::LOGVANE_PLUGIN_ID, bad, 1), logvane::LGV_E_NOT_FOUND);
  EXPECT_EQ(unknown, nullptr);
  void* fn = &marker;
  EXPECT_EQ(iroot()->ResolveFunction(5, 1, &fn), logvane::LGV_E_NOT_FOUND);
  EXPECT_EQ(fn, nullptr);

  void* locator = nullptr;
  ASSERT_EQ(iroot()->QueryService(tessel::SERVICE_LOCATOR, &locator), 0);
  auto* loc = static_cast<tessel::iServiceLocator*>(locator);
  void* alloc = nullptr;
  void* tracer = nullptr;
  ASSERT_EQ(loc->Query(tessel::IID_RUNTIME_ALLOCATOR, &alloc), 0);
  ASSERT_EQ(loc->Query(tessel::IID_RUNTIME_TRACER, &tracer), 0);
  ASSERT_NE(tracer, nullptr);
  void* block = static_cast<tessel::iRuntimeAllocator*>(alloc)->Alloc(64);
  ASSERT_NE(block, nullptr);
  static_cast<tessel::iRuntimeAllocator*>(alloc)->Free(block);
  EXPECT_EQ(loc->Query(0x1234, &alloc), logvane::LGV_E_NO_INTERFACE);
}

TEST_F(TextFunctionsTest, ConvertText) {
  auto cv = convert();
  const char* u8 = "r\xC3\xA9p\xF0\x9F\x98\x80";
  std::u16string u16 = u"r\u00E9p\U0001F600";
  uint32_t needed = 0;
  char16_t w[16];
  ASSERT_EQ(cv(u8, uint32_t(std::strlen(u8)), CP_ANSI, w, sizeof w, CP_UTF16, &needed), 0);
  EXPECT_EQ(std::u16string(w, needed / 2), u16);
  char b[16];
  ASSERT_EQ(cv(u16.data(), uint32_t(u16.size() * 2), CP_UTF16, b, sizeof b, CP_ANSI, &needed), 0);
  EXPECT_EQ(std::string(b, needed), u8);
  // Size only, then too small: the whole size and the first whole characters.
  ASSERT_EQ(cv(u16.data(), uint32_t(u16.size() * 2), CP_UTF16, nullptr, 0, CP_ANSI, &needed), 0);
  EXPECT_EQ(needed, std::strlen(u8));
  std::memset(b, 0, sizeof b);
  EXPECT_EQ(cv(u16.data(), uint32_t(u16.size() * 2), CP_UTF16, b, 6, CP_ANSI, &needed),
            logvane::LGV_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(needed, std::strlen(u8));
  EXPECT_STREQ(b, "r\xC3\xA9p");  // the 4-byte character is not cut
  // Same to same is a copy, UTF-16 included.
  ASSERT_EQ(cv(u16.data(), uint32_t(u16.size() * 2), CP_UTF16, w, sizeof w, CP_UTF16, &needed), 0);
  EXPECT_EQ(std::u16string(w, needed / 2), u16);
  ASSERT_EQ(cv("abc", 3, CP_ANSI, b, sizeof b, CP_ANSI, &needed), 0);
  EXPECT_EQ(needed, 3u);
  // Malformed input and unknown code pages.
  EXPECT_EQ(cv("\xC3(", 2, CP_ANSI, w, sizeof w, CP_UTF16, &needed), logvane::LGV_E_UTF8_CONVERSION);
  const char16_t lone[] = {0xDC00};
  EXPECT_EQ(cv(lone, 2, CP_UTF16, b, sizeof b, CP_ANSI, &needed), logvane::LGV_E_UTF8_CONVERSION);
  EXPECT_EQ(cv(u"a", 1, CP_UTF16, b, sizeof b, CP_ANSI, &needed), logvane::LGV_E_INVALID_ARG);
  EXPECT_EQ(cv("a", 1, 437, w, sizeof w, CP_UTF16, &needed), logvane::LGV_E_NOT_SUPPORTED);
}

TEST_F(TextFunctionsTest, FindSeparatorAndCompareText) {
  auto find = Function<tessel::tFindSeparatorFn>(tessel::COMPONENT_TEXT, tessel::FN_FIND_SEPARATOR);
  const char16_t* p = u"C:\\rep/00/x";
  // A nonzero last argument finds the last separator, zero the first; both slash kinds count, at
  // indexes 2, 6 and 9.
  EXPECT_EQ(find(p, 11, 1), p + 9);
  EXPECT_EQ(find(p, 11, 0), p + 2);
  // Only "C:" is in range, and a colon is no separator.
  EXPECT_EQ(find(p, 2, 1), nullptr);
  EXPECT_EQ(find(p, 0, 0), nullptr);

  auto cmp = Function<tessel::tCompareTextFn>(tessel::COMPONENT_TEXT, tessel::FN_COMPARE_TEXT);
  EXPECT_EQ(cmp(u"System", u"System", CP_UTF16, 0), 0);
  EXPECT_EQ(cmp(u"System", u"system", CP_UTF16, 0), logvane::LGV_E_NOT_MATCHED);
  EXPECT_EQ(cmp(u"System", u"system", CP_UTF16, tessel::COMPARE_IGNORE_CASE), 0);
  // A common prefix is not enough; the lengths must agree too.
  EXPECT_EQ(cmp(u"Sys", u"System", CP_UTF16, 0), logvane::LGV_E_NOT_MATCHED);
  EXPECT_EQ(cmp(u"", u"", CP_UTF16, 0), 0);
  EXPECT_EQ(cmp("Xev", "Xev", CP_ANSI, 0), 0);
  EXPECT_EQ(cmp("Xev", "Xevs", CP_ANSI, 0), logvane::LGV_E_NOT_MATCHED);
}

TEST_F(TextFunctionsTest, CreateFolderMakesEveryLevelPrivate) {
  auto mk = Function<tessel::tCreateFolderFn>(tessel::COMPONENT_SYSTEM, tessel::FN_CREATE_FOLDER);
  std::string top = dir_.str();
  tessel::iObj* s = NewString(U(top + "/a//b/c/"));
  ::mode_t old = ::umask(0);  // the mode is the host's, not the umask's
  EXPECT_EQ(mk(s), 0);
  ::umask(old);
  for (const char* level : {"/a", "/a/b", "/a/b/c"}) {
    struct stat st {};
    ASSERT_EQ(::stat((top + level).c_str(), &st), 0) << level;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << level;
  }
  EXPECT_EQ(Text(s), U(top + "/a//b/c/"));  // text kept
  EXPECT_EQ(mk(s), 0);                      // existing: fine
  (void)s->Close();

  std::ofstream(top + "/file") << "x";
  tessel::iObj* through = NewString(U(top + "/file/sub"));
  EXPECT_LT(mk(through), 0);
  (void)through->Close();
  tessel::iObj* empty = NewString(u"");
  EXPECT_EQ(mk(empty), logvane::LGV_E_INVALID_ARG);
  (void)empty->Close();
  EXPECT_EQ(mk(nullptr), logvane::LGV_E_INVALID_ARG);
}

}  // namespace
}  // namespace lgvtest
