// name(find(path)) for up to 100,000 real paths of this machine (/usr and
// /etc): every path comes back, each component in the case it had when its
// object was first created.

#include <map>

#include "object_test_support.h"
#include "storage/upper_case.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

constexpr size_t kPaths = 100000;

// UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool Utf16Of(const std::string& s, std::u16string* out) {
  out->clear();
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(char16_t(0xD800 + (cp >> 10)));
      out->push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(char16_t(cp));
    }
    i += n;
  }
  return true;
}

// Paths under the roots, in walk order, without following links. Names
// with a backslash are left out: the name decomposition takes it for a
// separator, so such a name is not one component.
std::vector<std::u16string> RealPaths(size_t limit) {
  std::vector<std::u16string> paths;
  for (const char* root : {"/usr", "/etc"}) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && paths.size() < limit; it.increment(ec)) {
      const std::string p = it->path().string();
      std::u16string wide;
      if (p.find('\\') != std::string::npos || !Utf16Of(p, &wide)) continue;
      paths.push_back(std::move(wide));
    }
  }
  return paths;
}

std::u16string Upper(std::u16string s) {
  lgv::UpperCaseUnits(s.data(), uint32_t(s.size()));
  return s;
}

TEST_F(ObjectServiceTest, NameOfFindGivesBackRealPathsInTheirFirstCase) {
  const auto paths = RealPaths(kPaths);
  if (paths.size() < 1000) GTEST_SKIP() << "only " << paths.size() << " paths under /usr and /etc";
  RecordProperty("paths", int(paths.size()));
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  // The spelling an object got when first created, by type and the
  // upper-cased path up to it: folders (inner components) and files (the
  // last one) are different objects.
  std::map<std::u16string, std::u16string> folders, files;
  std::vector<char16_t> buffer(8192);
  size_t failures = 0;
  for (const std::u16string& path : paths) {
    std::u16string expected;
    for (size_t at = path.find(u'/', 1); at != std::u16string::npos; at = path.find(u'/', at + 1)) {
      const std::u16string prefix = path.substr(0, at);
      auto [it, added] = folders.emplace(Upper(prefix), prefix);
      const std::u16string& first = it->second;
      expected += first.substr(first.rfind(u'/'));
    }
    auto [it, added] = files.emplace(Upper(path), path);
    expected += it->second.substr(it->second.rfind(u'/'));

    uint64_t id = 0;
    tResult r = Find(api, 0, 1, path, true, &id);
    uint32_t length = 0;
    if (Succeeded(r)) {
      r = api->GetObjectName(IdLow(id), IdHigh(id), buffer.data(), uint32_t(buffer.size() * 2), &length, 0, nullptr);
    }
    const std::u16string name(buffer.data(), Succeeded(r) ? length / 2 : 0);
    if (Failed(r) || name != expected) {
      if (++failures <= 5) {
        ADD_FAILURE() << "path " << U8(path) << ": result " << std::hex << uint32_t(r) << ", name " << U8(name)
                      << ", expected " << U8(expected);
      }
    }
  }
  EXPECT_EQ(failures, 0u) << "of " << paths.size() << " paths";
}

}  // namespace
}  // namespace lgvtest
