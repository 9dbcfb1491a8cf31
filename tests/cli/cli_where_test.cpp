// events --where and --grep against a small watch database: objects by name
// and by glob, named values, none, ranges, and how they go with -r, -n, -f
// and a cursor file; the errors of expressions that cannot be.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cli/watch_record_fixture.h"
#include "dictionary/object_record.h"
#include "storage/record_file_format.h"

namespace {

using clitest::Watched;

class CliWhere : public clitest::WatchRecordsTest {
 protected:
  void SetUp() override {
    MakeDatabase();  // record 0: all zeros
    const uint64_t main = Object("file", "/tmp/x/src/main.c");
    const uint64_t old = Object("file", "/tmp/x/old.c");
    const uint64_t passwd = Object("file", "/etc/passwd");
    const uint64_t hosts = Object("file", "/etc/hosts");
    const uint64_t bash = Object("file", "/usr/bin/bash");
    const uint64_t sshd = Object("file", "/usr/sbin/sshd");
    const uint64_t vim = Object("file", "/usr/bin/vim");
    Add({1, 0, 4762, 0, main, bash});           // 1 create
    Add({5, 0, 4762, 0, main, bash});           // 2 modify
    Add({6, 0, 4762, 0, main, bash, 0, 4096});  // 3 close-write
    Add({1, 0, 900, 0, passwd, sshd});          // 4 create by sshd
    Add({2, 0, 0, 0xFFFFFFFFu, old});           // 5 delete, inotify
    Add({4, 0, 1200, 1000, hosts, vim, old});   // 6 move-to from old.c
    ASSERT_EQ(Cli({"layout", "set", "5", clitest::kWatchLayout}).exitCode, 0);
  }
  // The indexes of the records events prints with these arguments.
  std::vector<int> Indexes(std::vector<std::string> args) {
    args.insert(args.begin(), {"events", "5", "-o", "hex"});
    auto r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<int> out;
    for (const std::string& line : r.lines) {
      if (line.rfind("-- cursor", 0) == 0) continue;
      out.push_back(std::stoi(line.substr(8, 8), nullptr, 16));
    }
    return out;
  }
};

TEST_F(CliWhere, ExpressionsSelectByFieldAndCompose) {
  struct Case {
    std::vector<std::string> args;
    std::vector<int> indexes;
  };
  const Case cases[] = {
      {{"--where", "file=/tmp/x/src/main.c"}, {1, 2, 3}},
      {{"--where", "file=/etc/*"}, {4, 6}},
      {{"--where", "file=/etc/pass??"}, {4}},
      {{"--where", "program=*/sshd"}, {4}},
      {{"--where", "file!=/tmp/*"}, {0, 4, 6}},  // no object: never a match, so always "not"
      {{"--where", "other=*/old.c"}, {6}},
      {{"--where", "kind=delete"}, {5}},
      {{"--where", "kind!=create", "--where", "kind!=modify"}, {0, 3, 5, 6}},
      {{"--where", "kind=2"}, {5}},
      {{"--where", "uid=none"}, {5}},
      {{"--where", "pid>=1000"}, {1, 2, 3, 6}},
      {{"--where", "pid<1000", "--where", "pid>0"}, {4}},
      {{"--where", "size>1000"}, {3}},
      {{"--where", "file=/tmp/*", "--where", "kind=modify"}, {2}},
      {{"--where", "time>=2026-12-31T20:00:00Z"}, {1, 2, 3, 4, 5, 6}},
      // With -r, -n (the last N that pass), --from start -n.
      {{"--where", "file=/tmp/*", "-r"}, {5, 3, 2, 1}},
      {{"--where", "file=/tmp/*", "-n", "2"}, {3, 5}},
      {{"--where", "file=/tmp/*", "--from", "start", "-n", "2"}, {1, 2}},
      {{"--where", "file=/nowhere/*", "-n", "2"}, {}},
      // --grep over the printed line, with --where.
      {{"-o", "short-utc", "--grep", "sshd"}, {4}},
      {{"--grep", "passwd", "--where", "kind=create"}, {}},  // hex lines hold no names
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    if (c.args[0] == "-o") {
      // The short line: count the lines.
      std::vector<std::string> args = {"events", "5"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = Cli(args);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      ASSERT_EQ(r.lines.size(), c.indexes.size()) << r.out;
      EXPECT_EQ(r.lines.at(0), "2026-12-31 20:57:28.331 create /etc/passwd sshd[900] uid=0");
      continue;
    }
    EXPECT_EQ(Indexes(c.args), c.indexes);
  }
}

TEST_F(CliWhere, AFilteredCursorIsTheLastRecordReadSoNothingIsReadTwice) {
  const std::string cursor = (dir_.path() / "cursor").string();
  EXPECT_EQ(Indexes({"--where", "file=/etc/*", "--cursor-file", cursor}), (std::vector<int>{4, 6}));
  // Records after it: one that passes, one that does not.
  const uint64_t group = Object("file", "/etc/group");
  Add({1, 0, 1, 0, group});          // 7
  Add({5, 0, 1, 0, group + 99999});  // 8: an id no dictionary holds
  EXPECT_EQ(Indexes({"--where", "file=/etc/*", "--cursor-file", cursor}), (std::vector<int>{7}));
  std::ifstream in(cursor);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text.substr(0, 21), "05:00000001:00000008:") << text;
  EXPECT_TRUE(Indexes({"--where", "file=/etc/*", "--cursor-file", cursor}).empty());
}

TEST_F(CliWhere, FollowPrintsOnlyWhatPasses) {
  clitest::CliProcess p({"--folder", dir_.str(), "events", "5", "-f", "-o", "hex", "--where", "kind=delete"},
                        (dir_.path() / "follow.err").string());
  ASSERT_TRUE(p.WaitForLines(1));  // the delete among the last 10
  Add({1});
  Add({2});
  ASSERT_TRUE(p.WaitForLines(2));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Finish(false), 0);
  const auto lines = p.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 16), "0500000100000005");
  EXPECT_EQ(lines[1].substr(0, 16), "0500000100000008");
}

// A volume root or a registry key whose link property names another object
// is named by that object, in the printed line and in the names --where
// and --grep select by: they select by what is printed, never by what is
// stored.
TEST_F(CliWhere, ObjectNamesFollowLinksAsTheyArePrinted) {
  const std::string volume = "\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\";
  const uint64_t onVolume = Object("file", volume + "data\\report.txt");
  const uint64_t root = Object("volume", volume);
  const uint64_t drive = Object("drive", "Y:");
  const uint64_t key = Object("key", "HKCU\\Software\\Run");
  const uint64_t software = Object("key", "HKCU\\Software");  // a key (HKCU is a hive root)
  const uint64_t users = Object("key", "HKEY_USERS\\S-1-5-21");
  // A link names an object of the same dictionary by its local id.
  auto link = [this](uint64_t from, uint64_t to) {
    std::string hex;
    clitest::AppendLe(&hex, to & 0x00FFFFFFFFFFFFFFull, 8);
    char id[17];
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(from));
    auto r = Cli({"prop", "set", id, "0xCD000001", "--hex", hex});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  };
  link(root, drive);
  link(software, users);
  Add({1, 0, 7, 0, onVolume});  // 7
  Add({5, 0, 8, 0, key});       // 8
  struct Case {
    std::vector<std::string> args;
    std::vector<int> pids;  // of the lines printed
  };
  const Case cases[] = {
      {{"--where", "file=Y:\\data\\*"}, {7}},
      {{"--where", "file=\\\\?\\Volume*"}, {}},
      {{"--where", "file=HKEY_USERS\\S-1-5-21\\Run"}, {8}},
      {{"--where", "file=HKCU\\*"}, {}},
      {{"--where", "file!=HKCU\\*", "--where", "kind=modify"}, {4762, 8}},
      {{"--grep", "Y:\\data"}, {7}},
      {{"--grep", "S-1-5-21\\Run"}, {8}},
      {{"--grep", "HKCU"}, {}},
      {{"--grep", "Volume{"}, {}},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"events", "5", "-o", "short-utc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<int> pids;
    for (const std::string& line : r.lines) {
      const size_t open = line.find('['), close = line.find(']');
      ASSERT_NE(open, std::string::npos) << line;
      pids.push_back(std::stoi(line.substr(open + 1, close - open - 1)));
    }
    EXPECT_EQ(pids, c.pids) << r.out;
  }
  auto r = Cli({"events", "5", "-o", "short-utc", "--from", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 2u) << r.out;
  EXPECT_EQ(r.lines[0], "2026-12-31 20:57:28.331 create Y:\\data\\report.txt [7] uid=0");
  EXPECT_EQ(r.lines[1], "2026-12-31 20:57:28.331 modify HKEY_USERS\\S-1-5-21\\Run [8] uid=0");
}

// --grep looks at a record's values before it makes the line; whatever it
// passes over must be a line without the text. Every piece of every line
// printed (spanning values and the texts between them, or within one) is
// searched for, and must find exactly the lines that hold it.
TEST_F(CliWhere, GrepFindsEveryLineThatHoldsTheTextAndNoOther) {
  const uint64_t ssh = Object("folder", "/etc/ssh");
  const uint64_t sshd = Object("file", "/usr/sbin/sshd");
  Add({1, 1, 900, 0, ssh, sshd});                         // 7: a folder, "/etc/ssh/"
  Add({5, 0, 77, 1000, ssh + 99999, 0, 0, 12});           // 8: an object no dictionary holds, no program
  Add({10, 0, 0, 0xFFFFFFFFu, 0, 0, 0, ~0ull, 0, 3600});  // 9: lost, with its span
  // A layout of every kind of field, without the watcher's form.
  ASSERT_EQ(Cli({"add", "6", "--record-size", "32", "--hex", std::string(64, '0')}).exitCode, 0);
  const uint64_t six = [this] {
    auto r = Cli({"find", "6", "file", "/srv/a b/c.txt", "--create"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return std::stoull(r.lines.at(0), nullptr, 16);
  }();
  for (int n : {-1, 7, 123456}) {
    std::string hex;
    clitest::AppendLe(&hex, 1798750648 + uint64_t(n), 4), clitest::AppendLe(&hex, 0, 4);
    clitest::AppendLe(&hex, uint64_t(int64_t(n)), 4), hex += "0A1B2C3D";
    clitest::AppendLe(&hex, 'x', 2), clitest::AppendLe(&hex, '=', 2), clitest::AppendLe(&hex, '1', 2);
    clitest::AppendLe(&hex, 0, 2), clitest::AppendLe(&hex, n == 7 ? six : 0, 8);
    ASSERT_EQ(Cli({"add", "6", "--hex", hex}).exitCode, 0);
  }
  ASSERT_EQ(
      Cli({"layout", "set", "6", "t:unixtime@0+4,zero:u32@4!0,n:i32@8{minus=-1},h:hex@12+4,s:utf16@16+8,o:objid@24"})
          .exitCode,
      0);
  const std::vector<std::vector<std::string>> reads = {
      {"5"}, {"5", "--object-at", "40"}, {"6"}, {"6", "--object-at", "24"}};
  for (const auto& read : reads) {
    std::vector<std::string> args = {"events"};
    args.insert(args.end(), read.begin(), read.end());
    args.insert(args.end(), {"-o", "short-utc"});
    SCOPED_TRACE(args[1] + (read.size() > 1 ? " --object-at" : ""));
    const auto all = Cli(args);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    ASSERT_GE(all.lines.size(), 4u);
    // Texts within a value, and texts that span values (looked for by
    // their pieces that overlap no fixed text).
    std::vector<std::string> texts = {"/etc/",
                                      "sshd",
                                      "ssh/",
                                      "0A1B",
                                      "x=1",
                                      "minus",
                                      "?",
                                      "-",
                                      "create /etc/ssh/",
                                      "sshd[900] uid=0",
                                      "] uid=",
                                      "delete /tmp/x/old.c"};
    for (const std::string& line : all.lines) {
      for (size_t length : {3, 10}) {
        for (size_t at = 0; at + length <= line.size(); at += 7) texts.push_back(line.substr(at, length));
      }
    }
    for (const std::string& text : texts) {
      std::vector<std::string> holding;
      for (const std::string& line : all.lines) {
        if (line.find(text) != std::string::npos) holding.push_back(line);
      }
      auto grep = args;
      grep.insert(grep.end(), {"--grep", text});
      const auto r = Cli(grep);
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.lines, holding) << "--grep '" << text << "'";
    }
  }
}

// Unix times by the instant (whole seconds against a time with a part of
// one), hex fields by their bytes or leading bytes, text fields by text or
// glob (a surrogate pair is one character to '?').
TEST_F(CliWhere, UnixTimeHexAndTextFieldsSelectByWhatTheyHold) {
  struct Row {
    int64_t t;
    int32_t u;
    const char* h;
    std::u16string s;
  };
  const Row rows[] = {{1000, -5, "0A1B2C3D", u"abc"},
                      {1001, 2000000000, "0A1BFFFF", u"a\U0001F600c"},
                      {999, 0, "FFFFFFFF", u"abcdefgh"}};
  ASSERT_EQ(Cli({"add", "6", "--record-size", "32", "--hex", std::string(64, '0')}).exitCode, 0);  // record 0
  for (const Row& row : rows) {
    std::string hex;
    clitest::AppendLe(&hex, uint64_t(row.t), 8), clitest::AppendLe(&hex, uint32_t(row.u), 4), hex += row.h;
    for (size_t k = 0; k < 8; ++k) clitest::AppendLe(&hex, k < row.s.size() ? row.s[k] : 0, 2);
    ASSERT_EQ(Cli({"add", "6", "--hex", hex}).exitCode, 0);
  }
  ASSERT_EQ(Cli({"layout", "set", "6", "t:unixtime@0,u:unixtime@8+4,h:hex@12+4,s:utf16@16+16"}).exitCode, 0);
  struct Case {
    std::vector<std::string> where;
    std::vector<int> indexes;
  };
  const Case cases[] = {
      {{"t=@1000"}, {1}},
      {{"t>=@1000"}, {1, 2}},
      {{"t<@1000"}, {0, 3}},
      {{"t<1970-01-01T00:16:40.5Z"}, {0, 1, 3}},
      {{"t<=1970-01-01T00:16:40.5Z"}, {0, 1, 3}},
      {{"t>1970-01-01T00:16:40.5Z"}, {2}},
      {{"t>=1970-01-01T00:16:40.5Z"}, {2}},
      {{"t=1970-01-01T00:16:40.5Z"}, {}},
      {{"t!=1970-01-01T00:16:40.5Z"}, {0, 1, 2, 3}},
      {{"u<@0"}, {1}},
      {{"u>=@1999999999"}, {2}},
      {{"h=0a1b2c3d"}, {1}},
      {{"h=0A1B*"}, {1, 2}},
      {{"h!=0A1B*"}, {0, 3}},
      {{"h=*"}, {0, 1, 2, 3}},
      {{"s=abc"}, {1}},
      {{"s=a?c"}, {1, 2}},
      {{"s=abc*"}, {1, 3}},
      {{"s!=a*"}, {0}},
      {{"s=abcdefgh"}, {3}},
      {{"s=", "t<@1"}, {0}},
      {{"s=a*", "h!=FF*", "t>@999"}, {1, 2}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"events", "6", "-o", "hex"};
    std::string shown;
    for (const std::string& w : c.where) {
      args.insert(args.end(), {"--where", w});
      shown += w + " ";
    }
    SCOPED_TRACE(shown);
    auto r = Cli(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<int> indexes;
    for (const std::string& line : r.lines) indexes.push_back(std::stoi(line.substr(8, 8), nullptr, 16));
    EXPECT_EQ(indexes, c.indexes);
  }
  struct Refused {
    std::string where;
    std::string said;
  };
  const Refused refused[] = {
      {"h<00", "a hex field takes = or != and its bytes in hex"},
      {"h=0A1", "'0A1' is not the field's 4 bytes in hex (8 digits, or fewer and a *)"},
      {"h=0A1B2C3D4E", "is not the field's 4 bytes in hex"},
      {"h=0A1Z*", "is not the field's 4 bytes in hex"},
      {"s>=a", "a text field takes = or != and a text or a glob"},
      {"t>=soon", "'soon' is no time"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.where);
    auto r = Cli({"events", "6", "--where", c.where});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
  }
}

// A purge makes segment 1 again, with a dictionary of its own in which the
// same numbers name other objects: a follower that selects by name reads
// the new dictionary's names, never the old one's.
TEST_F(CliWhere, AFollowAcrossAPurgeSelectsByTheNewDictionarysNames) {
  for (const char* how : {"--where", "--grep"}) {
    SCOPED_TRACE(how);
    const bool where = std::string(how) == "--where";
    clitest::CliProcess p({"--folder", dir_.str(), "events", "5", "-f", "--from", "start", "-o", "short-utc", how,
                           where ? "file=/etc/*" : "/etc/"},
                          (dir_.path() / "follow.err").string());
    ASSERT_TRUE(p.WaitForLines(2));  // records 4 and 6
    ASSERT_EQ(Cli({"purge", "5"}).exitCode, 0);
    // Made in the old order reversed: the numbers of the old /etc names now
    // name /tmp files and the other way round.
    std::vector<uint64_t> ids;
    for (const char* path : {"/usr/bin/vim", "/usr/sbin/sshd", "/usr/bin/bash", "/tmp/x/hosts", "/tmp/x/passwd",
                             "/etc/old.c", "/etc/src/main.c"}) {
      ids.push_back(Object("file", path));
    }
    for (uint64_t id : ids) Add({1, 0, 1, 0, id});
    Add({2, 0, 2, 0, ids[6]});  // the last: /etc/src/main.c
    ASSERT_TRUE(p.WaitForLines(5)) << "printed " << p.lines().size();
    p.Signal(SIGINT);
    EXPECT_FALSE(p.WaitForLines(6));
    EXPECT_EQ(p.Finish(false), 0);
    const std::vector<std::string> lines(p.lines().begin() + 2, p.lines().end());
    EXPECT_EQ(lines, (std::vector<std::string>{"2026-12-31 20:57:28.331 create /etc/old.c [1] uid=0",
                                               "2026-12-31 20:57:28.331 create /etc/src/main.c [1] uid=0",
                                               "2026-12-31 20:57:28.331 delete /etc/src/main.c [2] uid=0"}));
    // Back as the fixture made it, for the second round.
    ASSERT_EQ(Cli({"purge", "5"}).exitCode, 0);
    SetUp();
  }
}

// A parent chain that loops (a damaged dictionary) names nothing: the
// record prints with the object's id, --where matches no name through it
// and --grep finds none, and every run ends.
TEST_F(CliWhere, ALoopedParentChainNamesNothingAndEveryRunEnds) {
  const uint64_t leaf = Object("file", "/loop/a/b.txt");
  const uint64_t top = Object("folder", "/loop");
  Add({1, 0, 7, 0, leaf});  // 7
  // The top's parent becomes the leaf: leaf -> a -> top -> leaf.
  const std::string records = (dir_.path() / "05" / "00000001_objid.dat").string();
  std::fstream f(records, std::ios::binary | std::ios::in | std::ios::out);
  ASSERT_TRUE(f.good()) << records;
  f.seekp(std::streamoff(lgv::record_file_format::HEADER_SIZE + ((top & 0xFFFFFFFFu) - 1) * lgv::objrec::RECORD_SIZE +
                         lgv::objrec::OFFSET_PARENT_ID));
  const uint64_t local = leaf & 0x00FFFFFFFFFFFFFFull;
  for (int k = 0; k < 8; ++k) f.put(char(uint8_t(local >> (8 * k))));
  f.close();
  char id[17];
  std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(leaf));
  auto r = Cli({"events", "5", "-o", "short-utc", "--from", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 1u) << r.out;
  EXPECT_EQ(r.lines[0], std::string("2026-12-31 20:57:28.331 create ") + id + " [7] uid=0");
  EXPECT_NE(r.err.find("loops"), std::string::npos) << r.err;
  EXPECT_TRUE(Cli({"events", "5", "-o", "short-utc", "--where", "file=/loop*"}).lines.empty());
  EXPECT_TRUE(Cli({"events", "5", "-o", "short-utc", "--grep", "b.txt"}).lines.empty());
  EXPECT_EQ(Cli({"events", "5", "-o", "short-utc", "--grep", id}).lines, r.lines);
}

TEST_F(CliWhere, ExpressionsThatCannotBeAreUsageErrors) {
  struct Case {
    std::string expression;
    std::string said;
  };
  const Case cases[] = {
      {"kind", "is not FIELD=VALUE"},
      {"=create", "is not FIELD=VALUE"},
      {"colour=red",
       "no field 'colour' (the fields: time, kind, flags, pid, uid, seconds, file, program, other, size)"},
      {"kind=explode", "'explode' is no number nor a word of it (create, delete, move-from, move-to"},
      {"pid=-1", "'-1' is no number"},
      {"file<3", "an object field takes = or !="},
      {"time>=2024-02-31", "'2024-02-31' is no time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    auto r = Cli({"events", "5", "--where", c.expression});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  ASSERT_EQ(Cli({"add", "6", "--record-size", "4", "--hex", "00000000"}).exitCode, 0);
  auto r = Cli({"events", "6", "--where", "a=1"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("has no record layout"), std::string::npos) << r.err;
}

}  // namespace
