// Text and time utilities of the helper, and the host-memory string.

#include <string>
#include <vector>

#include "storage/host_string.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

class TextTest : public StorageFixture {};

TEST_F(TextTest, WideToUtf8) {
  struct Case {
    const char* what;
    std::u16string in;
    std::string out;
  };
  // Each unpaired surrogate becomes U+FFFD, the three bytes EF BF BD, and conversion goes on with
  // the next unit. A zero unit is data and does not end the input.
  const Case cases[] = {
      {"ascii", u"abc", "abc"},
      {"two and three bytes", u"\u00e4\u20ac", "\xC3\xA4\xE2\x82\xAC"},
      {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"lone high surrogate at the end", std::u16string(u"a") + char16_t(0xD800), "a\xEF\xBF\xBD"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDC00)) + u"b",
       "\xEF\xBF\xBD"
       "b"},
      {"high surrogate before a non-surrogate", std::u16string(1, char16_t(0xD83D)) + u"x", "\xEF\xBF\xBDx"},
      {"zero unit converts", std::u16string(u"a\0", 2), std::string("a\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t bytes = uint32_t(c.in.size() * 2);
    uint32_t needed = 0;
    // With a null buffer of size 0 the call only measures. Input length and result are both in
    // bytes: the surrogate pair takes 4 bytes in and gives 4 out.
    EXPECT_TRUE(helper_->WideToUtf8(c.in.data(), bytes, nullptr, 0, &needed));
    EXPECT_EQ(needed, c.out.size());
    // The four spare bytes keep their '#' unless the converter writes past the count it reports.
    std::string out(needed + 4, '#');
    uint32_t produced = 0;
    EXPECT_TRUE(helper_->WideToUtf8(c.in.data(), bytes, out.data(), uint32_t(out.size()), &produced));
    EXPECT_EQ(out.substr(0, produced), c.out);
    EXPECT_EQ(out[produced], '#');  // no terminating zero added
  }
  // Starting from 9 shows that a failing call on empty input sets the count to 0 and does not
  // leave it alone.
  uint32_t count = 9;
  EXPECT_FALSE(helper_->WideToUtf8(u"x", 0, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(helper_->WideToUtf8(u"x", 1, nullptr, 0, &count));  // odd last byte ignored: nothing left
  char small[2];
  // U+20AC needs three bytes and the buffer has two, so the call fails.
  EXPECT_FALSE(helper_->WideToUtf8(u"\u20ac", 2, small, 2, &count));
  EXPECT_TRUE(helper_->WideToUtf8(u"ab", 5, small, 2, nullptr));  // 2 units, odd byte ignored
}

TEST_F(TextTest, Utf8ToWide) {
  struct Case {
    const char* what;
    std::string in;
    std::u16string out;
  };
  const char16_t R = 0xFFFD;
  // A sequence cut short after a valid start gives one U+FFFD for all its bytes: E2 82 becomes
  // one. Where the second byte can never follow the first, each byte gives its own: after ED only
  // 80 to 9F may come, so ED A0 80 becomes three.
  const Case cases[] = {
      {"abc", "abc", u"abc"},
      {"two to four bytes", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00e4\u20ac\U0001F600"},
      {"stray continuation",
       "a\x80"
       "b",
       std::u16string(u"a") + R + u"b"},
      {"truncated at the end", "a\xE2\x82", std::u16string(u"a") + R},
      {"truncated before ascii", "\xE2\x82z", std::u16string(1, R) + u"z"},
      {"overlong", "\xC0\xAF", std::u16string(2, R)},
      {"encoded surrogate", "\xED\xA0\x80", std::u16string(3, R)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", std::u16string(4, R)},
      {"F5 and FF", "\xF5\xFF", std::u16string(2, R)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t bytes = 0;
    EXPECT_TRUE(helper_->Utf8ToWide(c.in.data(), uint32_t(c.in.size()), nullptr, 0, &bytes));
    // The size is reported in bytes, but the capacity passed below is in UTF-16 units: "abc"
    // reports 6 and fits a capacity of 3.
    EXPECT_EQ(bytes, c.out.size() * 2);
    std::u16string out(c.out.size(), u'#');
    EXPECT_TRUE(helper_->Utf8ToWide(c.in.data(), uint32_t(c.in.size()), out.data(), uint32_t(out.size()), &bytes));
    EXPECT_EQ(out, c.out);
  }
  uint32_t count = 9;
  EXPECT_FALSE(helper_->Utf8ToWide("a", 0, nullptr, 0, &count));
  EXPECT_EQ(count, 0u);
  char16_t one[1];
  EXPECT_FALSE(helper_->Utf8ToWide("ab", 2, one, 1, &count));
}

// Every ill-formed tail that ends the buffer: the converter must stop at the
// end (ASan would catch a read past it).
TEST_F(TextTest, ConversionNeverReadsPastTheInput) {
  const std::string lead[] = {"\xC3", "\xE2", "\xE2\x82", "\xF0", "\xF0\x9F", "\xF0\x9F\x98"};
  for (const std::string& l : lead) {
    // A heap block of exactly the input's size, so that one byte too far is out of bounds. The
    // std::string itself has a zero after its text, which would hide such a read.
    std::vector<char> exact(l.begin(), l.end());
    char16_t out[8];
    uint32_t bytes = 0;
    ASSERT_TRUE(helper_->Utf8ToWide(exact.data(), uint32_t(exact.size()), out, 8, &bytes));
    EXPECT_EQ(bytes, 2u);
    EXPECT_EQ(out[0], 0xFFFD);
  }
  // The same for the other direction: a high surrogate as the last unit must not make the
  // converter fetch the low one behind it. It gives the three bytes of U+FFFD.
  std::vector<char16_t> high = {char16_t(0xD800)};
  char o[8];
  uint32_t n = 0;
  ASSERT_TRUE(helper_->WideToUtf8(high.data(), 2, o, 8, &n));
  EXPECT_EQ(n, 3u);
}

TEST_F(TextTest, UpperCase) {
  // Units are mapped one by one and the length stays the same. Sharp s is therefore kept, as its
  // upper case is two letters, and so is the pair D801 DC28 (U+10428), whose halves have no case
  // of their own.
  std::u16string s = std::u16string(u"az\u00e4\u00df1") + char16_t(0xD801) + char16_t(0xDC28) + u"\u03b1";
  std::u16string expected = std::u16string(u"AZ\u00c4\u00df1") + char16_t(0xD801) + char16_t(0xDC28) + u"\u0391";
  EXPECT_EQ(helper_->UpperCase(s.data(), uint32_t(s.size())), s.size());
  EXPECT_EQ(s, expected);
  EXPECT_EQ(helper_->UpperCase(nullptr, 3), 0u);
}

TEST_F(TextTest, TimesAreInHundredNanosecondsSince1601) {
  // 11644473600 is the number of seconds from 1601 to 1970, and one second has 10000000 units.
  uint64_t before = (uint64_t(::time(nullptr)) + 11644473600ull) * 10000000ull;
  uint64_t utc = helper_->GetTimeUtc();
  uint64_t local = helper_->GetTimeLocal();
  // time() drops the fraction of a second, so the upper bound needs one second more.
  uint64_t after = (uint64_t(::time(nullptr)) + 1 + 11644473600ull) * 10000000ull;
  EXPECT_GE(utc, before);
  EXPECT_LE(utc, after);
  time_t now = ::time(nullptr);
  struct tm lt {};
  ASSERT_NE(::localtime_r(&now, &lt), nullptr);
  // Taking off the zone offset should leave only the time between the two calls. One hour east of
  // UTC, for example, local minus utc is about 36000000000 units, and tm_gmtoff of 3600 removes
  // just that.
  int64_t shift = int64_t(local) - int64_t(utc) - int64_t(lt.tm_gmtoff) * 10000000;
  EXPECT_LT(shift < 0 ? -shift : shift, 10000000);  // within the second between the two calls
}

TEST_F(TextTest, HostStringGrowthAndRelease) {
  lgv::HostString s;
  // A string that owns no memory yet still gives a readable, terminated text. Viewed as bytes, its
  // zero unit compares equal to "".
  EXPECT_STREQ(reinterpret_cast<const char*>(s.c_str()), "");
  ASSERT_EQ(s.Assign(u"0123456789"), 0);
  EXPECT_EQ(s.capacity, 10u);  // first allocation: exactly n
  ASSERT_EQ(s.Append(u'x'), 0);
  // n is the length needed, not the old capacity: 11 + 11/2 = 16.
  EXPECT_EQ(s.capacity, 16u);  // then n + n/2
  EXPECT_EQ(s.length, 11u);
  EXPECT_EQ(std::u16string(s.c_str()), u"0123456789x");
  ASSERT_EQ(s.Append(s.chars, 3), 0);  // a source inside the string survives the move
  EXPECT_EQ(std::u16string(s.c_str()), u"0123456789x012");
  ASSERT_EQ(s.AssignAnsi("path"), 0);
  EXPECT_EQ(std::u16string(s.c_str()), u"path");
  s.Free();
  EXPECT_EQ(s.chars, nullptr);
  EXPECT_EQ(s.capacity, 0u);
}

// A plain TEST without the fixture, so no host root is bound and no memory can be had. Assign and
// Append report this with different codes.
TEST(HostStringUnbound, NoRootNoGrowth) {
  lgv::HostString s;
  EXPECT_EQ(s.Assign(u"abc"), lgv::LGV_E_NOT_INITIALIZED);
  EXPECT_EQ(s.Append(u'x'), lgv::LGV_E_OUT_OF_MEMORY);
}

}  // namespace
}  // namespace lgvtest
