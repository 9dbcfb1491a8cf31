// logvane watch with inotify: each kind of event against the object of its
// path, moves that name their old name, a deep tree made at once with no
// file missed, names that differ only in case or are not UTF-8, and a stop
// in the middle of a burst that keeps every event queued before it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_env.h"
#include "watch/name_escape.h"

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

// The watcher's record, as its layout page gives the bytes.
struct Rec {
  uint16_t kind = 0;
  uint16_t flags = 0;
  std::string object;  // ids as the command line prints them
  std::string other;
  uint64_t size = 0;
};

uint64_t Le(const std::string& bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(bytes[at + i])) << (8 * i);
  return v;
}

std::string Id(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
  return buf;
}

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

constexpr uint16_t kCreate = 1, kDelete = 2, kMoveFrom = 3, kMoveTo = 4, kModify = 5, kCloseWrite = 6, kAttrib = 7;

class CliWatch : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(tree()); }
  std::string folder() const { return (dir_.path() / "report").string(); }
  std::string tree() const { return (dir_.path() / "tree").string(); }

  // Starts the watcher and waits until its watches are in place.
  std::unique_ptr<clitest::CliProcess> Start() {
    auto p = std::make_unique<clitest::CliProcess>(
        std::vector<std::string>{"--folder", folder(), "watch", tree(), "--backend", "inotify", "--for", "60s"});
    EXPECT_TRUE(p->WaitForLines(1));
    return p;
  }
  // Stops it by SIGTERM; it records what was queued and exits 130.
  void Stop(clitest::CliProcess* p) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Finish(false), 130);
  }
  std::vector<Rec> Records() {
    auto r = RunCli({"--folder", folder(), "events", "watch", "-n", "all"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Rec> out;
    for (const std::string& line : r.lines) {
      auto space = line.find(' ');
      std::string b = Unhex(line.substr(space + 1));
      EXPECT_EQ(b.size(), 56u) << line;
      if (b.size() != 56) continue;
      Rec rec;
      rec.kind = uint16_t(Le(b, 8, 2));
      rec.flags = uint16_t(Le(b, 10, 2));
      rec.object = Id(Le(b, 24, 8));
      rec.other = Id(Le(b, 40, 8));
      rec.size = Le(b, 48, 8);
      out.push_back(rec);
    }
    return out;
  }
  // The object of a path, looked up case-sensitively; empty when there is none.
  std::string Object(const std::string& type, const std::string& path) {
    auto r = RunCli({"--folder", folder(), "find", "watch", type, path, "--flags", "0x01000000"});
    return r.exitCode == 0 && r.lines.size() == 1 ? r.lines[0] : std::string();
  }
  static bool Has(const std::vector<Rec>& recs, uint16_t kind, const std::string& object) {
    for (const Rec& r : recs) {
      if (r.kind == kind && r.object == object) return true;
    }
    return false;
  }
  lgvtest::TempDir dir_;
};

TEST_F(CliWatch, EachKindIsRecordedAgainstTheObjectOfItsPath) {
  auto p = Start();
  const std::string a = tree() + "/a.txt", b = tree() + "/b.txt", sub = tree() + "/sub";
  { std::ofstream(a) << "12345"; }
  ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
  fs::rename(a, b);
  fs::create_directory(sub);
  fs::remove(b);
  Stop(p.get());

  // The layout is registered: json names the fields and the files.
  auto json = RunCli({"--folder", folder(), "events", "watch", "-o", "json", "-n", "1"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"kind\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("a.txt"), std::string::npos) << json.out;

  auto recs = Records();
  const std::string ida = Object("file", a), idb = Object("file", b), ids = Object("folder", sub);
  ASSERT_FALSE(ida.empty());
  ASSERT_FALSE(idb.empty());
  ASSERT_FALSE(ids.empty());
  struct Case { uint16_t kind; std::string object; } cases[] = {
      {kCreate, ida}, {kModify, ida}, {kCloseWrite, ida}, {kAttrib, ida},
      {kMoveFrom, ida}, {kMoveTo, idb}, {kCreate, ids}, {kDelete, idb},
  };
  for (const Case& c : cases) EXPECT_TRUE(Has(recs, c.kind, c.object)) << "kind " << c.kind << " of " << c.object;
  for (const Rec& r : recs) {
    if (r.kind == kMoveTo) {
      EXPECT_EQ(r.other, ida) << "a move-to names the old name";
    }
    if (r.kind == kCloseWrite) {
      // Read when the event is stored: the file may be gone by then, and
      // then the size is unknown, never another file's.
      EXPECT_TRUE(r.size == 5u || r.size == ~uint64_t(0)) << r.size;
    }
    if (r.object == ids) {
      EXPECT_EQ(r.flags & 1, 1) << "a folder is flagged as one";
    }
  }
}

TEST_F(CliWatch, DeepTreeMadeAtOnceMissesNoFile) {
  auto p = Start();
  std::string path = tree();
  std::vector<std::string> files;
  for (int depth = 0; depth < 30; ++depth) {
    path += "/d" + std::to_string(depth);
    fs::create_directory(path);
    for (int i = 0; i < 3; ++i) {
      files.push_back(path + "/f" + std::to_string(i));
      std::ofstream(files.back()) << "x";
    }
  }
  Stop(p.get());
  auto recs = Records();
  for (const std::string& f : files) {
    std::string id = Object("file", f);
    ASSERT_FALSE(id.empty()) << f;
    EXPECT_TRUE(Has(recs, kCreate, id)) << f;
  }
}

TEST_F(CliWatch, NamesDifferingOnlyInCaseAreDistinctObjects) {
  auto p = Start();
  { std::ofstream(tree() + "/Name") << "1"; }
  { std::ofstream(tree() + "/name") << "2"; }
  Stop(p.get());
  auto recs = Records();
  std::string upper = Object("file", tree() + "/Name"), lower = Object("file", tree() + "/name");
  ASSERT_FALSE(upper.empty());
  ASSERT_FALSE(lower.empty());
  EXPECT_NE(upper, lower);
  EXPECT_TRUE(Has(recs, kCreate, upper));
  EXPECT_TRUE(Has(recs, kCreate, lower));
}

TEST_F(CliWatch, NameThatIsNotUtf8IsRecorded) {
  auto p = Start();
  { std::ofstream(tree() + "/bad\xff\xfe") << "1"; }
  Stop(p.get());
  std::set<std::string> created;
  for (const Rec& r : Records()) {
    if (r.kind == kCreate) created.insert(r.object);
  }
  EXPECT_EQ(created.size(), 1u) << "one create, for the one file";
}

TEST(WatchNameEscape, BytesRoundTripAndValidUtf8IsUnchanged) {
  using lgvcli::watch::BytesToEscapedUtf16;
  using lgvcli::watch::EscapedUtf16ToBytes;
  const std::string cases[] = {
      "plain", "caf\xc3\xa9", "\xf0\x9f\x98\x80", "bad\xff\xfe", "\xc0\xaf",  // overlong '/'
      "\xed\xa0\x80",  // an encoded surrogate
      "\xe2\x82", "tail\xc3", std::string("\x80\x00\x7f", 3),
  };
  for (const std::string& c : cases) EXPECT_EQ(EscapedUtf16ToBytes(BytesToEscapedUtf16(c)), c) << c;
  EXPECT_EQ(BytesToEscapedUtf16("caf\xc3\xa9"), u"caf\u00e9");
  EXPECT_EQ(BytesToEscapedUtf16("a\xff"), std::u16string(u"a") + char16_t(0xDCFF));
}

TEST_F(CliWatch, StopDuringBurstKeepsEveryEventQueuedBeforeIt) {
  auto p = Start();
  std::vector<std::string> before;
  for (int i = 0; i < 500; ++i) {
    before.push_back(tree() + "/b" + std::to_string(i));
    std::ofstream(before.back()) << i;
  }
  p->Signal(SIGTERM);
  // The burst goes on while the watcher stops.
  for (int i = 0; i < 500; ++i) std::ofstream(tree() + "/after" + std::to_string(i)) << i;
  EXPECT_EQ(p->Finish(false), 130);
  auto recs = Records();
  std::set<std::string> created;
  for (const Rec& r : recs) {
    if (r.kind == kCreate) created.insert(r.object);
  }
  for (const std::string& f : before) {
    std::string id = Object("file", f);
    ASSERT_FALSE(id.empty()) << f;
    EXPECT_TRUE(created.count(id)) << f;
  }
}

}  // namespace
