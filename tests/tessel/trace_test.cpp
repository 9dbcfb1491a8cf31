#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host_fixture.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

// Runs the host tracer with stderr sent to a file; returns what was written.
class TraceTest : public HostTest {
 protected:
  std::string Traced(tessel::iObj* o, uint32_t level, const char* format, ...) {
    auto trace = Function<tessel::tTraceFn>(tessel::COMPONENT_TRACE, tessel::FN_TRACE);
    std::string path = dir_.str() + "/stderr.txt";
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    int saved = ::dup(2);
    ::dup2(fd, 2);
    va_list args;
    va_start(args, format);
    last_ = trace(o, level, format, args);
    va_end(args);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  tessel::tResult last_ = 0;
};

TEST_F(TraceTest, Formats) {
  root_->SetTraceLevel(600);
  tessel::iObj* o = obj();
  EXPECT_EQ(Traced(o, 300, "lgv\t%d %u %x %X", -5, 7u, 0xabu, 0xabu), "lgv\t-5 7 ab AB\n");
  EXPECT_EQ(Traced(o, 300, "%08X_%s", 0x1Au, "events.dat"), "0000001A_events.dat\n");
  EXPECT_EQ(Traced(o, 300, "[%5d|%-4u|%.3s]", 42, 7u, "abcdef"), "[   42|7   |abc]\n");
  EXPECT_EQ(Traced(o, 300, "%S!", u"wide \u00E9"), "wide \xC3\xA9!\n");
  EXPECT_EQ(Traced(o, 300, "<%*.*S>", 0, 3, u"abcdef"), "<abc>\n");
  EXPECT_EQ(Traced(o, 300, "<%*.*S>", 0, 9, u"ab"), "<ab>\n");  // the count stops at a zero too
  EXPECT_EQ(Traced(o, 300, "%I64X %I64d %I64u", 0x123456789ABull, -1ll, 18446744073709551615ull),
            "123456789AB -1 18446744073709551615\n");
  EXPECT_EQ(Traced(o, 300, "%s %S", static_cast<const char*>(nullptr), static_cast<const char16_t*>(nullptr)),
            "(null) (null)\n");
  EXPECT_EQ(Traced(o, 300, "100%% %c", 'x'), "100% x\n");
  EXPECT_EQ(Traced(o, 300, "line\n"), "line\n");  // one newline, not two
}

// Lengths, '*' widths, and what is printed as written: each keeps the
// arguments after it in step.
TEST_F(TraceTest, LengthsStarsAndUnknownConversionsKeepArgumentsInStep) {
  root_->SetTraceLevel(600);
  tessel::iObj* o = obj();
  EXPECT_EQ(Traced(o, 300, "%hhd %hhu %hd %hu", 0x1FF, 0x1FFu, 0x18000, 0x18000u), "-1 255 -32768 32768\n");
  EXPECT_EQ(Traced(o, 300, "%ld %lu %lld %zu %zd", -3L, 4UL, -5LL, size_t{6}, size_t{7}), "-3 4 -5 6 7\n");
  EXPECT_EQ(Traced(o, 300, "[%*d|%*d|%-3c|%3c]", 4, 1, -4, 2, 'a', 'b'), "[   1|2   |a  |  b]\n");
  EXPECT_EQ(Traced(o, 300, "[%+d|% d|%#x|%#o|%05d|%.3d]", 5, 5, 0x1Fu, 8u, -42, 7), "[+5| 5|0x1f|010|-0042|007]\n");
  EXPECT_EQ(Traced(o, 300, "%q %d", 9), "%q 9\n");  // unknown: as written, no argument taken
  EXPECT_EQ(Traced(o, 300, "%5q|%d", 9), "%5q|9\n");
  EXPECT_EQ(Traced(o, 300, "end %"), "end %\n");  // a lone '%' at the end
  EXPECT_EQ(Traced(o, 300, "end %-5"), "end %-5\n");
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(Traced(o, 300, "[%-5S|%5S]", lone, u"xy"), "[a?b  |   xy]\n");
  EXPECT_EQ(Traced(o, 300, "[%.2s|%-4s|%4s]", "abc", "d", "e"), "[ab|d   |   e]\n");
}

TEST_F(TraceTest, ResultCodesPrintWithTheirNames) {
  root_->SetTraceLevel(300);
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "0x00000000 (No error)"},
      {logvane::LGV_E_NOT_FOUND, "0x8000004C (Not found)"},
      {logvane::LGV_E_INSUFFICIENT_RESOURCES, "0x8000006C (Insufficient resources)"},
      // Codes only this system returns, in its own words.
      {logvane::LGV_E_CANNOT_OPEN, "0x800000C3 (segment or dictionary cannot be opened)"},
      {logvane::LGV_E_OBJECT_NOT_FOUND, "0x800000C5 (object or segment not found)"},
      {0x41, "0x00000041 (fewer records than requested)"},
      {int32_t(0x80000777), "0x80000777 (Unknown result code)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Traced(obj(), 300, "lgv\tcannot open %S: %terr", u"x", c.code),
              std::string("lgv\tcannot open x: ") + c.text + "\n");
  // Arguments after %terr stay in step.
  EXPECT_EQ(Traced(obj(), 300, "%terr %d", logvane::LGV_E_UNEXPECTED, 9), "0x80000040 (Unexpected) 9\n");
}

TEST_F(TraceTest, LinesAtOrBelowTheLevelOnly) {
  root_->SetTraceLevel(500);
  EXPECT_EQ(Traced(obj(), 500, "five"), "five\n");
  EXPECT_EQ(Traced(obj(), 300, "three"), "three\n");
  EXPECT_EQ(Traced(obj(), 600, "six"), "");
  EXPECT_EQ(last_, 0);
  EXPECT_EQ(Traced(nullptr, 300, "no object"), "no object\n");  // the current root's level
  root_->SetTraceLevel(0);
  EXPECT_EQ(Traced(obj(), 300, "none"), "");
  // A string object traces under its own root's level.
  root_->SetTraceLevel(300);
  tessel::iObj* s = NewString(u"x");
  EXPECT_EQ(Traced(s, 300, "from string"), "from string\n");
  (void)s->Close();
}

// A plug-in skips the call for a line above this word, so it must never be
// below the level of a live root: that root's lines would be lost.
TEST_F(TraceTest, LevelWordIsTheHighestLevelOfTheLiveRoots) {
  auto word = Function<tessel::tTraceLevelWord>(tessel::COMPONENT_TRACE, tessel::FN_TRACE_LEVEL);
  ASSERT_NE(word, nullptr);
  root_->SetTraceLevel(500);
  EXPECT_EQ(word->load(), 500u);
  {
    auto other = tessel::host::CreateRoot(tessel::host::RootOptions{});
    ASSERT_NE(other, nullptr);
    other->SetTraceLevel(600);
    EXPECT_EQ(word->load(), 600u);
    root_->SetTraceLevel(0);
    EXPECT_EQ(word->load(), 600u);
  }
  EXPECT_EQ(word->load(), 0u);  // the other root is gone
  root_->SetTraceLevel(300);
  EXPECT_EQ(word->load(), 300u);
}

}  // namespace
}  // namespace lgvtest
