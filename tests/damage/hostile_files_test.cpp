// Hostile entries in a report folder: what an attacker or an unlucky
// operator can leave under the names the engine and the tools read by name.
// Every command must end on its own within its bound (a FIFO is never waited
// on), an entry that is no regular file is never read, replaced or removed,
// a command that cannot go on names the entry, and the database stays
// writable wherever the entry is not one of the files it cannot do without.
// Repeated damage and planted look-alike names must never block a database
// or push its segment ids to the end.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_env.h"

namespace lgvdamage {
namespace {

namespace fs = std::filesystem;

// A command that stays silent this long is taken for a hang.
constexpr int kBoundSeconds = 15;

enum class Entry { kFifo, kSocket, kFolder, kLink };

const char* EntryName(Entry e) {
  switch (e) {
    case Entry::kFifo: return "FIFO";
    case Entry::kSocket: return "socket";
    case Entry::kFolder: return "folder";
    case Entry::kLink: return "link";
  }
  return "?";
}

std::string Hex8(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string Record(uint32_t seed) { return Hex8(seed) + Hex8(~seed); }

bool MakeSocket(const fs::path& at) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = at.string();
  if (path.size() >= sizeof addr.sun_path) return false;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);  // the socket file stays
  return ok;
}

class HostileFiles : public ::testing::Test {
 protected:
  // A database 5 of two segments (1 finished, 2 current) with a layout and
  // objects in both, and global objects.
  void SetUp() override {
    folder_ = (dir_.path() / "report").string();
    ASSERT_EQ(Cli({"add", "5", "--record-size", "8", "--limit", "segment-events=2", "--hex", Record(1), "--hex",
                   Record(2), "--hex", Record(3)})
                  .exitCode,
              0);
    ASSERT_EQ(Cli({"layout", "set", "5", "a:u32@0,b:u32@4"}).exitCode, 0);
    ASSERT_EQ(Cli({"find", "5", "file", "/segment/object", "--create"}).exitCode, 0);
    ASSERT_EQ(Cli({"find", "0", "file", "/global/object", "--create"}).exitCode, 0);
    ASSERT_TRUE(fs::exists(fs::path(folder_) / "05" / "00000002_events.dat"));
  }

  clitest::CliResult Cli(std::vector<std::string> args, bool readOnly = false) {
    std::vector<std::string> full = {"--folder", folder_};
    if (readOnly) full.push_back("--read-only");
    full.insert(full.end(), args.begin(), args.end());
    return clitest::RunCliWithin(full, kBoundSeconds);
  }

  // Puts entry e in place of the file rel (moved out of the folder, so a
  // link points at the intact bytes).
  void Plant(const std::string& rel, Entry e) {
    const fs::path at = fs::path(folder_) / rel;
    const fs::path away = dir_.path() / ("away-" + fs::path(rel).filename().string());
    std::error_code ec;
    if (fs::exists(at)) fs::rename(at, away, ec);
    ASSERT_FALSE(ec) << ec.message();
    switch (e) {
      case Entry::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case Entry::kSocket: ASSERT_TRUE(MakeSocket(at)) << at; break;
      case Entry::kFolder: fs::create_directory(at); break;
      case Entry::kLink: fs::create_symlink(fs::exists(away) ? away : dir_.path() / "nothing", at); break;
    }
  }

  lgvtest::TempDir dir_;
  std::string folder_;
};

// Every name read by name, every kind of entry that is no regular file.
TEST_F(HostileFiles, EntriesThatAreNoRegularFileAreNeverWaitedOnAndNamed) {
  struct Name {
    const char* rel;
    bool writableAfter;  // the database takes appends with the entry there
  };
  const Name names[] = {
      {"05/record_layout.lvl", true},
      {"05/limits.lvl", true},
      {"05/00000001_events.dat", true},
      {"05/00000001_objbt.dat", true},
      {"05/00000001_objid.dat", true},
      {"05/00000001_objdt.dat", true},
      {"05/00000002_events.dat", true},  // the current segment: appends go on in a new one
      {"05/00000002_objbt.dat", true},
      {"05/00000002_objid.dat", true},
      {"05/00000002_objdt.dat", true},
      // Files a database or the folder cannot do without, and that are not
      // ours to move: a writer refuses and names them.
      {"05/segments.dat", false},
      {"g_objbt.dat", false},
      {"g_objid.dat", false},
      {"g_objdt.dat", false},
  };
  const std::vector<std::vector<std::string>> reads = {
      {"events", "5", "-n", "all"},
      {"events", "5", "-o", "json", "-n", "all"},
      {"events", "5", "-o", "csv", "-n", "all"},
      {"layout", "show", "5"},
      {"stats", "all"},
      {"disk-usage"},
      {"verify"},
      {"objects", "5"},
  };
  const std::string pristine = (dir_.path() / "pristine").string();
  fs::copy(folder_, pristine, fs::copy_options::recursive);
  uint64_t cases = 0, runs = 0, refusedReads = 0, writable = 0, refusedWrites = 0;
  for (const Name& n : names) {
    for (Entry e : {Entry::kFifo, Entry::kSocket, Entry::kFolder, Entry::kLink}) {
      ++cases;
      SCOPED_TRACE(std::string(EntryName(e)) + " at " + n.rel);
      fs::remove_all(folder_);
      for (const auto& f : fs::directory_iterator(dir_.path())) {
        if (f.path().filename().string().rfind("away-", 0) == 0) fs::remove_all(f.path());
      }
      fs::copy(pristine, folder_, fs::copy_options::recursive);
      Plant(n.rel, e);
      const std::string base = fs::path(n.rel).filename().string();
      for (const auto& args : reads) {
        for (bool readOnly : {true, false}) {
          clitest::CliResult r = Cli(args, readOnly);
          ++runs;
          if (r.exitCode != 0) ++refusedReads;
          std::string shown = readOnly ? "--read-only" : "";
          for (const auto& a : args) shown += " " + a;
          ASSERT_NE(r.exitCode, -1) << shown << " did not end on its own: " << r.err;
        }
      }
      clitest::CliResult add = Cli({"add", "5", "--hex", Record(9)});
      ASSERT_NE(add.exitCode, -1) << "add did not end on its own";
      ++(add.exitCode == 0 ? writable : refusedWrites);
      if (n.writableAfter) {
        EXPECT_EQ(add.exitCode, 0) << add.err;
      } else if (add.exitCode != 0) {
        EXPECT_NE(add.err.find(base), std::string::npos) << "the refusal does not name the entry: " << add.err;
      }
      // The entry is left as it was.
      struct stat st {};
      ASSERT_EQ(::lstat((fs::path(folder_) / n.rel).c_str(), &st), 0) << "the entry is gone";
      EXPECT_FALSE(S_ISREG(st.st_mode)) << "the entry was replaced by a file";
    }
  }
  std::cout << "hostile entries: " << cases << " cases, " << runs << " reading runs all ended on their own ("
            << refusedReads << " exited non-zero), appends taken in " << writable << " cases, refused with the "
            << "entry named in " << refusedWrites << "\n";
}

// A cursor file is read by name too: no entry but a regular file is read,
// and the run ends at once, naming it.
TEST_F(HostileFiles, CursorFileThatIsNoRegularFileIsRefusedByName) {
  for (Entry e : {Entry::kFifo, Entry::kSocket, Entry::kFolder}) {
    SCOPED_TRACE(EntryName(e));
    const fs::path cursor = dir_.path() / "cursor";
    fs::remove_all(cursor);
    Plant("../cursor", e);
    clitest::CliResult r = Cli({"events", "5", "--cursor-file", cursor.string()});
    ASSERT_NE(r.exitCode, -1) << "events --cursor-file did not end on its own";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(cursor.string()), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// Repeated damage never runs out of set-aside names: with 1,000 copies of
// a file already set aside, one more damaged header sets the file aside as
// copy 1,001 and the database stays writable.
TEST_F(HostileFiles, AThousandSetAsideCopiesBlockNothing) {
  struct Kind {
    const char* rel;
    std::string damage;  // written over the header: no longer the file's, and a cut-off record behind it
  };
  const Kind kinds[] = {
      {"05/segments.dat", std::string(12, '\xEE') + "x"},
      {"05/00000002_events.dat", std::string(12, '\xEE')},
      {"05/00000002_objid.dat", std::string(12, '\xEE')},
      {"g_objid.dat", std::string(12, '\xEE')},
  };
  const std::string pristine = (dir_.path() / "pristine").string();
  fs::copy(folder_, pristine, fs::copy_options::recursive);
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.rel);
    fs::remove_all(folder_);
    fs::copy(pristine, folder_, fs::copy_options::recursive);
    const fs::path live = fs::path(folder_) / k.rel;
    for (int n = 1; n <= 1000; ++n) {
      const std::string aside = live.string() + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
      std::ofstream(aside) << "old copy " << n;
    }
    {
      std::fstream f(live, std::ios::in | std::ios::out | std::ios::binary);
      f.write(k.damage.data(), std::streamsize(k.damage.size()));
      f.seekp(0, std::ios::end);
      f.put('\x01');  // a cut-off record: nothing vouches for the damaged header
    }
    clitest::CliResult add = Cli({"add", "5", "--hex", Record(9)});
    EXPECT_EQ(add.exitCode, 0) << add.err;
    EXPECT_TRUE(fs::exists(live.string() + ".damaged.1001"));
    std::ifstream first(live.string() + ".damaged");
    std::string text;
    std::getline(first, text);
    EXPECT_EQ(text, "old copy 1");
    clitest::CliResult events = Cli({"events", "5", "-n", "all"});
    EXPECT_EQ(events.exitCode, 0) << events.err;
  }
}

// A "PLDB" events.dat of 8-byte records holding `records` records: what a
// segment of database 5 looks like, made by hand.
std::string LookAlikeEvents(uint32_t records) {
  std::string bytes = "PLDB";
  for (uint32_t v : {12u, 8u}) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
  }
  for (uint32_t i = 0; i < records; ++i) bytes += std::string("LOOKLIKE");
  return bytes;
}

// Files planted at high segment ids, live names or set-aside copies, a
// look-alike events.dat among them, are no segments: the database stays
// writable, its next segments follow its own newest one (also at the next
// open), nothing of the planted files is read as events, and they are left
// as they are.
TEST_F(HostileFiles, PlantedFilesAtHighSegmentIdsPushNoIds) {
  const std::string pristine = (dir_.path() / "pristine").string();
  fs::copy(folder_, pristine, fs::copy_options::recursive);
  struct File {
    std::string name;  // in folder 05
    std::string bytes;
  };
  std::vector<std::vector<File>> cases;
  for (uint32_t id : {0x00FFFFFEu, 0x00FFFFFFu, 0x00000004u}) {
    for (const char* kind : {"objdt.dat.damaged", "events.dat.damaged", "objbt.dat", "objid.dat.damaged.7"}) {
      cases.push_back({{Hex8(id) + "_" + kind, "planted"}});
    }
  }
  for (uint32_t id : {0x00FFFFFEu, 0x00FFFFFFu, 0x00001000u}) {
    for (const std::string& bytes : {std::string("planted"), LookAlikeEvents(0), LookAlikeEvents(3)}) {
      cases.push_back({{Hex8(id) + "_events.dat", bytes}});
    }
  }
  // A run of look-alikes; one with dictionary files beside it.
  cases.push_back({{"00FFFFFE_events.dat", LookAlikeEvents(2)}, {"00FFFFFF_events.dat", LookAlikeEvents(2)}});
  cases.push_back({{"00FFFFFF_events.dat", LookAlikeEvents(1)},
                   {"00FFFFFF_objbt.dat", "planted"},
                   {"00FFFFFF_objid.dat.damaged", "planted"}});
  for (const std::vector<File>& files : cases) {
    SCOPED_TRACE(files.front().name + " (" + std::to_string(files.front().bytes.size()) + " bytes)");
    fs::remove_all(folder_);
    fs::copy(pristine, folder_, fs::copy_options::recursive);
    for (const File& f : files) std::ofstream(fs::path(folder_) / "05" / f.name, std::ios::binary) << f.bytes;
    const bool atFour = files.front().name.compare(0, 8, "00000004") == 0;
    // Two appends with one record per segment: two rotations; then one more
    // open and rotation.
    clitest::CliResult add = Cli({"add", "5", "--limit", "segment-events=1", "--hex", Record(10), "--hex", Record(11)});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ASSERT_EQ(add.lines.size(), 2u);
    EXPECT_EQ(add.lines[0], "0500000300000000");
    // Id 4 holds the planted file: the next segment passes over it.
    EXPECT_EQ(add.lines[1], atFour ? "0500000500000000" : "0500000400000000");
    add = Cli({"add", "5", "--limit", "segment-events=1", "--hex", Record(12)});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ASSERT_EQ(add.lines.size(), 1u);
    EXPECT_EQ(add.lines[0], atFour ? "0500000600000000" : "0500000500000000");
    for (const File& f : files) {
      const fs::path path = fs::path(folder_) / "05" / f.name;
      ASSERT_TRUE(fs::exists(path)) << path << ": the planted file is not ours to remove";
      std::ifstream in(path, std::ios::binary);
      const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(now, f.bytes) << path << ": the planted file is not ours to change";
    }
    for (bool readOnly : {false, true}) {
      clitest::CliResult events = Cli({"events", "5", "-n", "all"}, readOnly);
      EXPECT_EQ(events.exitCode, 0) << events.err;
      EXPECT_EQ(events.lines.size(), 6u) << events.out;
      EXPECT_EQ(events.out.find("LOOKLIKE"), std::string::npos) << events.out;
    }
    // The inspection agrees: no last segment of the planted files, and a
    // look-alike events.dat named by verify for what it is.
    clitest::CliResult databases = Cli({"databases", "-o", "json"});
    EXPECT_EQ(databases.exitCode, 0) << databases.err;
    EXPECT_NE(databases.out.find(std::string("\"last_segment\":") + (atFour ? "6" : "5")), std::string::npos)
        << databases.out;
    clitest::CliResult verify = Cli({"verify", "5"});
    for (const File& f : files) {
      if (f.name.size() != 19 || f.name.compare(8, 11, "_events.dat") != 0) continue;
      EXPECT_NE(verify.out.find(f.name + ": offset 0: no segment of the database"), std::string::npos) << verify.out;
    }
  }
}

}  // namespace
}  // namespace lgvdamage
