// logvane watch with each backend (fanotify where the test may use it,
// inotify always): each kind of event against the object of its path, with
// the acting process, user and program where the backend knows them; moves
// that name their old name, folders renamed, moved in and out; deep trees
// made and removed at once with no file missed; names that differ only in
// case or are not UTF-8 (named back byte for byte); the report folder inside
// the watched tree; and a stop in the middle of a burst that keeps every
// event it counted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/own_tmpfs.h"
#include "support/file_contents.h"
#include "support/test_env.h"
#include "watch/name_escape.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clitest::RunCli;

// The watcher's record, as its layout page gives the bytes.
struct Rec {
  uint16_t kind = 0;
  uint16_t flags = 0;
  uint32_t pid = 0;
  uint32_t uid = 0;
  std::string object;  // ids as the command line prints them
  std::string program;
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

constexpr uint16_t kCreate = 1, kDelete = 2, kMoveFrom = 3, kMoveTo = 4, kModify = 5, kCloseWrite = 6, kAttrib = 7,
                   kExec = 8;
const std::string kNoObject = Id(0);
// The test folder's own file system for fanotify: a limit, not memory
// taken (a tmpfs holds what is written), large enough that the watcher's
// default budget (a tenth of it) keeps every record of the largest test
// here (the overflow test's half a million), the mode of a folder made by
// mkdtemp.
constexpr char kTestTmpfs[] = "size=2g,mode=0700";

// Whether this process may use fanotify on the file system of folder, as
// the watcher does; why not, when it may not.
bool FanotifyUsable(const std::string& folder, std::string* why) {
  int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME, O_RDONLY);
  if (fd < 0) {
    *why = std::string("fanotify_init: ") + std::strerror(errno);
    return false;
  }
  bool ok = ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CREATE, AT_FDCWD, folder.c_str()) == 0;
  if (!ok) *why = std::string("fanotify_mark: ") + std::strerror(errno);
  ::close(fd);
  return ok;
}

std::string SelfProgram() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

class CliWatch : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string why;
    // fanotify sees names on the tree's whole file system (with either
    // marks): the test's folder gets one of its own (own_tmpfs.h), so that
    // the machine's other activity never reaches the watcher's queue. The
    // tree, the report folder and the places outside the tree that files
    // move from and to all lie on it, as on a machine with one disk.
    if (fanotify() && !tmpfs_.Mount(dir_.str(), kTestTmpfs, &why)) {
      GTEST_SKIP() << "fanotify cannot be used here (" << why << "); it needs root (CAP_SYS_ADMIN)";
    }
    fs::create_directories(tree());
    if (fanotify() && !FanotifyUsable(tree(), &why)) {
      GTEST_SKIP() << "fanotify cannot be used here (" << why << "); it needs root (CAP_SYS_ADMIN)";
    }
  }
  bool fanotify() const { return GetParam() != "inotify"; }
  // fanotify_folders: fanotify with --marks folders (names on the file
  // system, contents per folder); every test holds for it as for the
  // whole file system marked, unless it says otherwise.
  bool folderMarks() const { return GetParam() == "fanotify_folders"; }
  std::vector<std::string> Backend() const {
    if (folderMarks()) return {"--backend", "fanotify", "--marks", "folders"};
    return {"--backend", GetParam()};
  }
  std::string folder() const { return report_.empty() ? (dir_.path() / "report").string() : report_; }
  std::string tree() const { return (dir_.path() / "tree").string(); }
  std::string errFile() const { return (dir_.path() / "watch.err").string(); }

  // Starts the watcher and waits until its watches are in place.
  std::unique_ptr<clitest::CliProcess> Start() {
    std::vector<std::string> args{"--folder", folder(), "watch", tree(), "--for", "60s"};
    for (const std::string& a : Backend()) args.push_back(a);
    auto p = std::make_unique<clitest::CliProcess>(args, errFile());
    EXPECT_TRUE(p->WaitForLines(1));
    return p;
  }
  // Stops it by SIGTERM; it records what was queued and exits 130.
  void Stop(clitest::CliProcess* p) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Finish(false), 130);
  }
  std::string Stderr() const {
    std::ifstream in(errFile());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The count of the summary line: "... watch stopped: N events recorded, ...".
  long long SummaryCount() const {
    std::string err = Stderr();
    size_t at = err.find(" events recorded");
    if (at == std::string::npos) return -1;
    size_t from = err.rfind(' ', at - 1);
    return std::stoll(err.substr(from + 1, at - from - 1));
  }
  std::vector<Rec> Records() {
    auto r = RunCli({"--folder", folder(), "events", "watch", "-n", "all", "-o", "hex"});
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
      rec.pid = uint32_t(Le(b, 12, 4));
      rec.uid = uint32_t(Le(b, 16, 4));
      EXPECT_EQ(Le(b, 20, 4), 0u) << "reserved bytes stay zero";
      rec.object = Id(Le(b, 24, 8));
      rec.program = Id(Le(b, 32, 8));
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
  // The objects of many paths by one `find --input -` (one process, not
  // one per path): what Object() gives for each, empty where none.
  std::vector<std::string> Objects(const std::string& type, const std::vector<std::string>& paths) {
    std::string input;
    for (const std::string& path : paths) input += path + "\n";
    auto r = RunCli({"--folder", folder(), "find", "watch", type, "--input", "-", "--flags", "0x01000000"}, input);
    std::vector<std::string> ids = r.lines;
    EXPECT_LE(ids.size(), paths.size()) << r.err;
    ids.resize(paths.size());
    return ids;
  }
  // The name of an object as `logvane name` prints it, the line break off.
  std::string Name(const std::string& id) {
    auto r = RunCli({"--folder", folder(), "name", "--db", "watch", id});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  static bool Has(const std::vector<Rec>& recs, uint16_t kind, const std::string& object) {
    for (const Rec& r : recs) {
      if (r.kind == kind && r.object == object) return true;
    }
    return false;
  }
  static const Rec* Find(const std::vector<Rec>& recs, uint16_t kind, const std::string& object) {
    for (const Rec& r : recs) {
      if (r.kind == kind && r.object == object) return &r;
    }
    return nullptr;
  }
  lgvtest::TempDir dir_;
  clitest::OwnTmpfs tmpfs_;  // on dir_, for fanotify; gone before dir_
  std::string report_;       // a report folder other than dir/report
};

INSTANTIATE_TEST_SUITE_P(Backends, CliWatch, ::testing::Values("inotify", "fanotify", "fanotify_folders"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

TEST_P(CliWatch, EachKindIsRecordedAgainstTheObjectOfItsPath) {
  auto p = Start();
  const std::string a = tree() + "/a.txt", b = tree() + "/b.txt", sub = tree() + "/sub";
  { std::ofstream(a) << "12345"; }
  ASSERT_EQ(::chmod(a.c_str(), 0600), 0);
  fs::rename(a, b);
  fs::create_directory(sub);
  fs::remove(b);
  Stop(p.get());

  // The layout is registered: json names the fields and the files.
  auto json = RunCli({"--folder", folder(), "events", "watch", "-o", "json", "--from", "start", "-n", "1"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"kind\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("a.txt"), std::string::npos) << json.out;
  // Kinds by name; what the backend does not know is null, not all ones.
  auto all = RunCli({"--folder", folder(), "events", "watch", "-o", "json"});
  ASSERT_FALSE(all.lines.empty());
  for (const std::string& line : all.lines) {
    const auto fields = nlohmann::json::parse(line)["fields"];
    EXPECT_TRUE(fields["kind"].is_string()) << line;
    if (!fanotify()) {
      EXPECT_TRUE(fields["pid"].is_null() && fields["uid"].is_null()) << line;
    }
    if (fields["kind"] != "close-write") {
      EXPECT_TRUE(fields["size"].is_null()) << line;
    }
  }

  auto recs = Records();
  const std::string ida = Object("file", a), idb = Object("file", b), ids = Object("folder", sub);
  ASSERT_FALSE(ida.empty());
  ASSERT_FALSE(idb.empty());
  ASSERT_FALSE(ids.empty());
  struct Case {
    uint16_t kind;
    std::string object;
  } cases[] = {
      {kCreate, ida},   {kModify, ida}, {kCloseWrite, ida}, {kAttrib, ida},
      {kMoveFrom, ida}, {kMoveTo, idb}, {kCreate, ids},     {kDelete, idb},
  };
  for (const Case& c : cases) EXPECT_TRUE(Has(recs, c.kind, c.object)) << "kind " << c.kind << " of " << c.object;
  // Who did it: this test process, as fanotify reports it; inotify never
  // knows, and says so with zeros and the unknown user.
  const std::string self = fanotify() ? Object("file", SelfProgram()) : kNoObject;
  ASSERT_FALSE(self.empty()) << SelfProgram();
  for (const Rec& r : recs) {
    EXPECT_EQ(r.pid, fanotify() ? uint32_t(::getpid()) : 0u) << "kind " << r.kind;
    EXPECT_EQ(r.uid, fanotify() ? uint32_t(::getuid()) : 0xFFFFFFFFu) << "kind " << r.kind;
    EXPECT_EQ(r.program, self) << "kind " << r.kind;
  }
  if (fanotify()) {
    EXPECT_EQ(Name(self), SelfProgram());
  }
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

// The size at close-write is read by the file's name in its folder. A
// folder moved away and made again under its old path: a close-write in
// the new one has the size of the new file, never that of the file of the
// same name in the folder moved away.
TEST_P(CliWatch, SizeAtCloseWriteIsThatOfTheFileAtItsPathAfterItsFolderIsReplaced) {
  const std::string dir = tree() + "/d";
  fs::create_directories(dir);
  auto p = Start();
  { std::ofstream(dir + "/f") << "1"; }
  ::usleep(300000);  // stored, its folder's descriptor held
  fs::rename(dir, tree() + "/d.old");
  fs::create_directories(dir);
  ::usleep(300000);  // inotify: the new folder watched before its file is made
  { std::ofstream(dir + "/f") << "12345"; }
  ::usleep(300000);
  Stop(p.get());
  const std::string file = Object("file", dir + "/f");
  ASSERT_FALSE(file.empty());
  std::vector<uint64_t> sizes;
  for (const Rec& r : Records()) {
    if (r.kind == kCloseWrite && r.object == file) sizes.push_back(r.size);
  }
  ASSERT_EQ(sizes.size(), 2u) << Stderr();
  EXPECT_EQ(sizes[0], 1u) << "stored before the folder moved";
  EXPECT_EQ(sizes[1], 5u) << "the new file's size, not the moved folder's file's";
}

TEST_P(CliWatch, RegistersItsLayoutAndUpgradesOnlyItsOwnFirstOne) {
  const std::string layoutFile = folder() + "/watch/record_layout.lvl";
  const std::string first =
      "logvane-record-layout 1\ntime:filetime@0,kind:u16@8,flags:u16@10,pid:u32@12,uid:u32@16,file:objid@24,"
      "program:objid@32,other:objid@40,size:u64@48\n";
  ASSERT_EQ(
      RunCli({"--folder", folder(), "add", "watch", "--record-size", "56", "--hex", std::string(112, '0')}).exitCode,
      0);
  { std::ofstream(layoutFile) << first; }
  Stop(Start().get());
  std::ifstream in(layoutFile);
  std::string magic, line;
  std::getline(in, magic);
  std::getline(in, line);
  EXPECT_EQ(magic, "logvane-record-layout 2");
  EXPECT_EQ(line.rfind("time:filetime@0,kind:u16@8{create=1,delete=2,move-from=3,", 0), 0u) << line;
  EXPECT_NE(line.find("pid:u32@12!0,uid:u32@16!4294967295,"), std::string::npos) << line;
  EXPECT_NE(line.find("size:u64@48!18446744073709551615"), std::string::npos) << line;
  // A layout its owner set stays as it is.
  const std::string own = "logvane-record-layout 1\ntime:filetime@0,kind:u16@8\n";
  { std::ofstream(layoutFile) << own; }
  Stop(Start().get());
  std::ifstream again(layoutFile);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), own);
}

TEST_P(CliWatch, DeepTreeMadeAtOnceMissesNoFile) {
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
  const std::vector<std::string> ids = Objects("file", files);
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string& f = files[k];
    const std::string& id = ids[k];
    ASSERT_FALSE(id.empty()) << f;
    EXPECT_TRUE(Has(recs, kCreate, id)) << f;
    // The whole file system marked sees the write of a file made at once in
    // a new folder too; inotify's scan and a folder's mark, placed once the
    // folder's create is read, may come after it (their documented window).
    if (GetParam() == "fanotify") {
      EXPECT_TRUE(Has(recs, kModify, id)) << f;
      EXPECT_TRUE(Has(recs, kCloseWrite, id)) << f;
    }
  }
}

TEST_P(CliWatch, NamesDifferingOnlyInCaseAreDistinctObjects) {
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

TEST_P(CliWatch, NameThatIsNotUtf8IsNamedBackByteForByte) {
  // Two names that differ only in bytes that are not UTF-8, and a folder
  // whose own name is not: each is its own object and reads back exact.
  const std::string badFolder = tree() + "/d\xe9";
  const std::set<std::string> made = {tree() + "/bad\xff\xfe", tree() + "/bad\xfe\xff", badFolder + "/in\x80"};
  auto p = Start();
  fs::create_directory(badFolder);
  for (const std::string& f : made) std::ofstream(f) << "1";
  Stop(p.get());
  std::set<std::string> created;
  for (const Rec& r : Records()) {
    if (r.kind == kCreate && !(r.flags & 1)) created.insert(r.object);
  }
  std::set<std::string> names;
  for (const std::string& id : created) names.insert(Name(id));
  EXPECT_EQ(names, made);

  // JSON holds valid UTF-8 only: each such byte is printed as U+FFFD.
  auto json = RunCli({"--folder", folder(), "events", "watch", "-o", "json", "-n", "all"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  bool seen = false;
  for (const std::string& line : json.lines) {
    auto v = nlohmann::json::parse(line);
    const auto& file = v["fields"]["file"];
    if (file.is_object() && file["name"] == tree() + "/bad\xef\xbf\xbd\xef\xbf\xbd") seen = true;
  }
  EXPECT_TRUE(seen) << json.out;
}

TEST(WatchNameEscape, BytesRoundTripAndValidUtf8IsUnchanged) {
  using lgvcli::watch::BytesToEscapedUtf16;
  using lgvcli::watch::EscapedUtf16ToBytes;
  const std::string cases[] = {
      "plain",        "caf\xc3\xa9", "\xf0\x9f\x98\x80",
      "bad\xff\xfe",  "\xc0\xaf",  // overlong '/'
      "\xed\xa0\x80",              // an encoded surrogate
      "\xe2\x82",     "tail\xc3",    std::string("\x80\x00\x7f", 3),
  };
  for (const std::string& c : cases) EXPECT_EQ(EscapedUtf16ToBytes(BytesToEscapedUtf16(c)), c) << c;
  EXPECT_EQ(BytesToEscapedUtf16("caf\xc3\xa9"), u"caf\u00e9");
  EXPECT_EQ(BytesToEscapedUtf16("a\xff"), std::u16string(u"a") + char16_t(0xDCFF));
}

TEST_P(CliWatch, StopDuringBurstKeepsEveryEventQueuedBeforeIt) {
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
  // Every event the summary counts was stored and reads back.
  EXPECT_EQ(SummaryCount(), static_cast<long long>(recs.size())) << Stderr();
  std::set<std::string> created;
  for (const Rec& r : recs) {
    if (r.kind == kCreate) created.insert(r.object);
  }
  const std::vector<std::string> ids = Objects("file", before);
  for (size_t k = 0; k < before.size(); ++k) {
    const std::string& f = before[k];
    const std::string& id = ids[k];
    ASSERT_FALSE(id.empty()) << f << "\n" << Stderr();
    EXPECT_TRUE(created.count(id)) << f;
  }
}

// A program started in the tree: fanotify records its start against the
// program file, and what it then does against its pid and that program;
// inotify sees the file it made, with no process. Two cases: a program that
// is gone before its events are read (its program is known from its start,
// its user cannot be read any more), and one that lives on past the stop
// (its user read from /proc).
TEST_P(CliWatch, ProgramStartNamesTheProgramAndItsProcess) {
  struct Case {
    const char* copyOf;
    const char* name;
    bool livesOn;  // keeps running, reading its standard input, until the watcher stopped
  } cases[] = {{"touch", "mytouch", false}, {"sh", "mysh", true}};
  fs::create_directory(tree() + "/bin");
  std::vector<std::string> progs, mades;
  for (const Case& c : cases) {
    const std::string from = fs::exists(std::string("/usr/bin/") + c.copyOf) ? std::string("/usr/bin/") + c.copyOf
                                                                             : std::string("/bin/") + c.copyOf;
    progs.push_back(tree() + "/bin/" + c.name);
    mades.push_back(tree() + "/made-by-" + c.name);
    fs::copy_file(fs::canonical(from), progs.back());
    fs::permissions(progs.back(), fs::perms::owner_all);
  }
  auto p = Start();
  std::vector<pid_t> children;
  int holdOpen = -1;  // the write end of the living program's standard input
  for (size_t k = 0; k < std::size(cases); ++k) {
    std::vector<std::string> args = {progs[k], mades[k]};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (cases[k].livesOn) {
      ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
      args = {progs[k], "-c", ": > \"$1\"; read x", progs[k], mades[k]};
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(::posix_spawn(&child, progs[k].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    children.push_back(child);
    if (cases[k].livesOn) {
      ::close(pipeFds[0]);
      holdOpen = pipeFds[1];
      for (int i = 0; i < 3000 && !fs::exists(mades[k]); ++i) ::usleep(1000);
      ASSERT_TRUE(fs::exists(mades[k]));
    } else {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  Stop(p.get());
  ::close(holdOpen);
  int status = 0;
  ASSERT_EQ(::waitpid(children[1], &status, 0), children[1]);

  auto recs = Records();
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    const std::string madeId = Object("file", mades[k]);
    ASSERT_FALSE(madeId.empty());
    const Rec* create = Find(recs, kCreate, madeId);
    ASSERT_NE(create, nullptr);
    if (!fanotify()) {
      for (const Rec& r : recs) EXPECT_NE(r.kind, kExec) << "inotify reports no program start";
      EXPECT_EQ(create->pid, 0u);
      EXPECT_EQ(create->program, kNoObject);
      continue;
    }
    const std::string progId = Object("file", progs[k]);
    ASSERT_FALSE(progId.empty());
    const Rec* start = Find(recs, kExec, progId);
    ASSERT_NE(start, nullptr) << "the program start is recorded";
    EXPECT_EQ(start->pid, uint32_t(children[k]));
    EXPECT_EQ(start->program, progId) << "a program start names the program started";
    EXPECT_EQ(create->pid, uint32_t(children[k]));
    EXPECT_EQ(create->program, progId);
    if (cases[k].livesOn) {
      EXPECT_EQ(create->uid, uint32_t(::getuid()));
    } else {
      EXPECT_TRUE(create->uid == uint32_t(::getuid()) || create->uid == 0xFFFFFFFFu) << create->uid;
    }
    EXPECT_EQ(Name(progId), progs[k]);
  }
}

// A folder renamed keeps naming what is in it by the new path; a file moved
// in names where it came from when the backend knows it (fanotify sees the
// whole file system, inotify only the tree); one moved out is a move-from.
TEST_P(CliWatch, RenamesOfFoldersAndMovesAcrossTheTreeEdge) {
  const std::string elsewhere = (dir_.path() / "elsewhere").string();
  fs::create_directories(tree() + "/box/inner");
  fs::create_directories(elsewhere);
  { std::ofstream(tree() + "/box/inner/f.txt") << "1"; }
  { std::ofstream(elsewhere + "/in.txt") << "2"; }
  auto p = Start();
  fs::rename(tree() + "/box", tree() + "/crate");
  { std::ofstream(tree() + "/crate/inner/f.txt", std::ios::app) << "3"; }
  fs::rename(elsewhere + "/in.txt", tree() + "/crate/in.txt");
  fs::rename(tree() + "/crate/inner/f.txt", elsewhere + "/f.txt");
  Stop(p.get());

  auto recs = Records();
  const std::string box = Object("folder", tree() + "/box"), crate = Object("folder", tree() + "/crate");
  const std::string f = Object("file", tree() + "/crate/inner/f.txt"), in = Object("file", tree() + "/crate/in.txt");
  for (const std::string& id : {box, crate, f, in}) ASSERT_FALSE(id.empty());
  const Rec* from = Find(recs, kMoveFrom, box);
  const Rec* to = Find(recs, kMoveTo, crate);
  ASSERT_NE(from, nullptr);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->other, box);
  EXPECT_EQ(to->flags & 1, 1);
  EXPECT_TRUE(Has(recs, kModify, f)) << "the write after the rename is under the new path";
  EXPECT_TRUE(Object("file", tree() + "/box/inner/f.txt").empty()) << "and never under the old one";
  const Rec* movedIn = Find(recs, kMoveTo, in);
  ASSERT_NE(movedIn, nullptr);
  EXPECT_EQ(movedIn->other, fanotify() ? Object("file", elsewhere + "/in.txt") : kNoObject);
  EXPECT_TRUE(Has(recs, kMoveFrom, f));
  EXPECT_TRUE(Object("file", elsewhere + "/f.txt").empty()) << "a name outside the tree is never an event's object";
}

// The marks the kernel holds for the watcher, from its fanotify
// descriptor's fdinfo: the file system mark's mask, each inode mark's mask
// by inode number (marks with an ignore mask alone left out), and each
// inode's ignore mask.
struct KernelMarks {
  uint64_t fileSystem = 0;
  std::map<uint64_t, uint64_t> inodes;
  std::map<uint64_t, uint64_t> ignored;
};
KernelMarks MarksOf(pid_t pid) {
  KernelMarks m;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(fds, ec)) {
    if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:[fanotify]") continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd.path().filename().string());
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("fanotify ", 0) != 0 || line.rfind("fanotify flags", 0) == 0) continue;
      auto hex = [&](const std::string& key) {
        const size_t at = line.find(" " + key + ":");
        return at == std::string::npos ? uint64_t(0) : std::stoull(line.substr(at + key.size() + 2), nullptr, 16);
      };
      if (line.find(" ino:") == std::string::npos) {
        m.fileSystem |= hex("mask");
        continue;
      }
      if (hex("mask") != 0) m.inodes[hex("ino")] = hex("mask");
      if (hex("ignored_mask") != 0) m.ignored[hex("ino")] = hex("ignored_mask");
    }
  }
  return m;
}

// With --marks folders the file system is marked for names and program
// starts only, and every folder of the tree for the changes of its
// entries: those walked at the start, made, or moved in (with what is
// below them) get a mark, those moved out lose theirs. Writes in a made
// or moved-in folder are recorded. With the whole file system marked
// there is no folder mark at all.
TEST_P(CliWatch, FolderMarksFollowTheFoldersOfTheTree) {
  if (!fanotify()) GTEST_SKIP() << "inotify has no marks";
  const std::string elsewhere = (dir_.path() / "elsewhere").string();
  fs::create_directories(tree() + "/old/deep");
  fs::create_directories(elsewhere + "/moved/inner");
  fs::create_directories(elsewhere + "/gone/kept");
  auto p = Start();
  fs::create_directory(tree() + "/made");
  fs::rename(elsewhere + "/moved", tree() + "/moved");
  fs::rename(tree() + "/old", elsewhere + "/old");
  // Moved in from a folder removed before the rename is read: the old
  // folder no longer resolves, the folder moved in is marked all the same.
  p->Signal(SIGSTOP);
  fs::rename(elsewhere + "/gone/kept", tree() + "/kept");
  fs::remove(elsewhere + "/gone");
  p->Signal(SIGCONT);
  auto ino = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return uint64_t(st.st_ino);
  };
  const std::set<uint64_t> marked{ino(tree()), ino(tree() + "/made"), ino(tree() + "/moved"),
                                  ino(tree() + "/moved/inner"), ino(tree() + "/kept")};
  const std::set<uint64_t> unmarked{ino(elsewhere + "/old"), ino(elsewhere + "/old/deep")};
  const uint64_t contents = FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB;
  KernelMarks m;
  for (int i = 0; i < 500; ++i) {  // the reading thread marks as it reads: at most 5 s
    m = MarksOf(p->pid());
    std::set<uint64_t> have;
    for (const auto& [inode, mask] : m.inodes) have.insert(inode);
    if (!folderMarks() || have == marked) break;
    ::usleep(10000);
  }
  EXPECT_EQ(m.fileSystem & (FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_OPEN_EXEC),
            uint64_t(FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_OPEN_EXEC));
  if (folderMarks()) {
    EXPECT_EQ(m.fileSystem & contents, 0u) << "no event for a write anywhere on the file system";
    for (uint64_t inode : marked) {
      ASSERT_EQ(m.inodes.count(inode), 1u) << "folder inode " << inode;
      EXPECT_EQ(m.inodes[inode] & (contents | FAN_EVENT_ON_CHILD), contents | FAN_EVENT_ON_CHILD);
    }
    for (uint64_t inode : unmarked) EXPECT_EQ(m.inodes.count(inode), 0u) << "moved out, inode " << inode;
    EXPECT_EQ(m.inodes.size(), marked.size());
  } else {
    EXPECT_EQ(m.fileSystem & contents, contents);
    EXPECT_TRUE(m.inodes.empty());
  }
  { std::ofstream(tree() + "/made/f") << "1"; }
  { std::ofstream(tree() + "/moved/inner/g") << "2"; }
  { std::ofstream(tree() + "/kept/k") << "4"; }
  { std::ofstream(elsewhere + "/old/deep/h") << "3"; }
  Stop(p.get());
  auto recs = Records();
  for (const std::string& f : {tree() + "/made/f", tree() + "/moved/inner/g", tree() + "/kept/k"}) {
    const std::string id = Object("file", f);
    ASSERT_FALSE(id.empty()) << f;
    EXPECT_TRUE(Has(recs, kModify, id)) << f;
    EXPECT_TRUE(Has(recs, kCloseWrite, id)) << f;
  }
  EXPECT_TRUE(Object("file", elsewhere + "/old/deep/h").empty()) << "moved out: never recorded";
}

// A folder outside the watched paths whose event is read is asked to
// make no more (an ignore mark for all but renames and program starts),
// so that its writes cost nothing more; the folder holding a watched path
// never is, so the watched folder's own changes are still seen; a quieted
// folder moved in is heard again, what is written in it recorded.
TEST_P(CliWatch, FoldersOutsideAreQuietedOnceSeenAndHeardAgainWhenMovedIn) {
  if (!fanotify()) GTEST_SKIP() << "inotify watches only the tree";
  const std::string busy = (dir_.path() / "elsewhere" / "busy").string();
  fs::create_directories(busy);
  auto ino = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return uint64_t(st.st_ino);
  };
  const uint64_t busyIno = ino(busy), parentIno = ino(dir_.path().string());
  const uint64_t quiet = FAN_CREATE | FAN_DELETE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB;
  auto p = Start();
  { std::ofstream(dir_.path() / "beside") << "the watched folder's own folder"; }
  KernelMarks m;
  for (int i = 0; i < 500; ++i) {  // at most 5 s
    { std::ofstream(busy + "/f", std::ios::app) << "x"; }
    m = MarksOf(p->pid());
    if ((m.ignored[busyIno] & quiet) == quiet) break;
    ::usleep(10000);
  }
  EXPECT_EQ(m.ignored[busyIno] & quiet, quiet);
  EXPECT_EQ(m.ignored[busyIno] & (FAN_RENAME | FAN_OPEN_EXEC), 0u) << "a move in and a program start still heard";
  EXPECT_EQ(m.ignored.count(parentIno), 0u) << "the folder of the watched folder is never quieted";
  ASSERT_EQ(::chmod(tree().c_str(), 0751), 0);
  fs::rename(busy, tree() + "/busy");
  for (int i = 0; i < 500 && MarksOf(p->pid()).ignored[busyIno] != 0; ++i) ::usleep(10000);
  EXPECT_EQ(MarksOf(p->pid()).ignored[busyIno], 0u) << "moved in: its ignore mark lifted";
  { std::ofstream(tree() + "/busy/g") << "1"; }
  Stop(p.get());
  auto recs = Records();
  EXPECT_TRUE(Has(recs, kAttrib, Object("folder", tree())));
  const std::string g = Object("file", tree() + "/busy/g");
  ASSERT_FALSE(g.empty());
  EXPECT_TRUE(Has(recs, kCreate, g));
  EXPECT_TRUE(Has(recs, kModify, g));
  EXPECT_TRUE(Has(recs, kCloseWrite, g));
  EXPECT_TRUE(Object("file", busy + "/f").empty()) << "outside: never recorded";
}

TEST_P(CliWatch, DeepTreeRemovedAtOnceKeepsEveryPath) {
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
  auto p = Start();
  fs::remove_all(tree() + "/d0");
  Stop(p.get());
  // The folders are gone before their events are read: each delete still
  // names its file by its full path.
  auto recs = Records();
  const std::vector<std::string> ids = Objects("file", files);
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string& f = files[k];
    const std::string& id = ids[k];
    ASSERT_FALSE(id.empty()) << f;
    EXPECT_TRUE(Has(recs, kDelete, id)) << f;
  }
  for (const Rec& r : recs) EXPECT_EQ(r.flags & 4, 0) << "no folder went unknown";
}

// A kernel queue that overflows while the watcher cannot read (stopped by
// SIGSTOP) is recorded as an event of its own, with no object, and counted
// in the summary; nothing else the summary counts is lost.
TEST_P(CliWatch, KernelQueueOverflowIsRecordedAsAnEvent) {
  auto p = Start();
  p->Signal(SIGSTOP);
  // fanotify's queue holds 16,384 events; inotify's what the watcher says
  // (it raises the system's setting where it may). Each file is two events
  // (create, close-write), a file more than the queue is sure to overflow.
  long queue = 16384;
  const std::string err = Stderr();
  if (size_t at = err.find("the kernel queues "); at != std::string::npos) {
    queue = std::stol(err.substr(at + std::strlen("the kernel queues ")));
  }
  for (long i = 0; i < queue + 4000; ++i) {
    int fd = ::open((tree() + "/o" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  p->Signal(SIGCONT);
  Stop(p.get());
  auto recs = Records();
  EXPECT_EQ(SummaryCount(), static_cast<long long>(recs.size())) << Stderr();
  size_t overflows = 0;
  for (const Rec& r : recs) {
    if (r.kind != 9) continue;
    ++overflows;
    EXPECT_EQ(r.object, kNoObject);
  }
  EXPECT_GE(overflows, 1u);
  EXPECT_EQ(Stderr().find(" 0 kernel overflows"), std::string::npos) << Stderr();
}

// Where the watcher may write the system's queue setting it raises it for
// the making of its own queue alone: the setting reads back as it was, and
// a watcher that cannot read for a while (SIGSTOP) holds more than the
// default 16,384 events with no overflow.
TEST_P(CliWatch, KernelQueueIsRaisedForTheWatcherAloneAndPutBack) {
  const std::string setting =
      std::string("/proc/sys/fs/") + (fanotify() ? "fanotify" : "inotify") + "/max_queued_events";
  // Read as the watchers read it, under the setting's flock: watchers of
  // other tests may be between their raise and their putting back.
  const auto read = [&setting] {
    const int fd = ::open(setting.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) (void)::flock(fd, LOCK_EX);
    std::string text = lgvtest::ReadFile(setting);
    if (fd >= 0) ::close(fd);
    return text;
  };
  const std::string before = read();
  auto p = Start();
  if (Stderr().find("max_queued_events, raised for this watcher") == std::string::npos) {
    Stop(p.get());
    GTEST_SKIP() << "the setting cannot be written here (needs root, /proc/sys writable): " << Stderr();
  }
  EXPECT_EQ(read(), before) << "the system's setting is put back at once";
  p->Signal(SIGSTOP);
  // At least one kernel event per file (fanotify may merge a file's create
  // and close-write), so more than 16,384 and far fewer than the raised
  // queue's 262,144.
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) {
    int fd = ::open((tree() + "/q" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  p->Signal(SIGCONT);
  Stop(p.get());
  EXPECT_NE(Stderr().find(" 0 kernel overflows"), std::string::npos) << Stderr();
  size_t creates = 0;
  for (const Rec& r : Records()) creates += r.kind == kCreate ? 1 : 0;
  EXPECT_EQ(creates, size_t(kFiles));
}

// The watcher writes into its report folder: inside the watched tree, that
// must never turn into events of its own.
TEST_P(CliWatch, ReportFolderInsideTheTreeIsNeverRecorded) {
  report_ = tree() + "/report";
  auto p = Start();
  for (int i = 0; i < 50; ++i) std::ofstream(tree() + "/f" + std::to_string(i)) << i;
  Stop(p.get());
  auto recs = Records();
  EXPECT_EQ(SummaryCount(), static_cast<long long>(recs.size())) << Stderr();
  // fanotify sees the whole file system: on a busy machine its queue can
  // overflow, and an overflow record names no object (and the events it
  // stands for are gone).
  constexpr uint16_t kOverflowKind = 9;
  bool overflowed = false;
  std::set<std::string> objects;
  for (const Rec& r : recs) {
    if (r.kind == kOverflowKind) {
      overflowed = true;
      continue;
    }
    objects.insert(r.object);
  }
  for (const std::string& id : objects) {
    std::string name = Name(id);
    EXPECT_NE(name.rfind(report_, 0), 0u) << name;
  }
  if (overflowed) return;
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Has(recs, kCreate, Object("file", tree() + "/f" + std::to_string(i)))) << i;
}

// Without --backend the watcher takes fanotify when it can (process ids
// filled in, nothing said), else inotify with one note; an unknown backend
// is a usage error.
TEST(CliWatchBackend, DefaultIsFanotifyWhenPrivilegedElseInotifyWithANote) {
  lgvtest::TempDir dir;
  const std::string tree = (dir.path() / "tree").string(), folder = (dir.path() / "report").string();
  std::string why;
  clitest::OwnTmpfs tmpfs;  // where one may be mounted, fanotify sees the test's events alone
  (void)tmpfs.Mount(dir.str(), kTestTmpfs, &why);
  fs::create_directories(tree);
  const bool privileged = FanotifyUsable(tree, &why);
  const std::string err = (dir.path() / "watch.err").string();
  {
    clitest::CliProcess p({"--folder", folder, "watch", tree, "--for", "60s"}, err);
    ASSERT_TRUE(p.WaitForLines(1));
    { std::ofstream(tree + "/x") << "1"; }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Finish(false), 130);
  }
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("process ids") == std::string::npos, privileged) << text;
  auto r = RunCli({"--folder", folder, "events", "watch", "-n", "all", "-o", "hex"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  for (const std::string& line : r.lines) {
    std::string b = Unhex(line.substr(line.find(' ') + 1));
    EXPECT_EQ(Le(b, 12, 4), privileged ? uint64_t(::getpid()) : 0u) << line;
  }
  auto bad = RunCli({"--folder", folder, "watch", tree, "--backend", "dtrace", "--for", "1s"});
  clitest::ExpectUsageError({"watch", tree, "--backend", "dtrace"}, bad);
}

}  // namespace
