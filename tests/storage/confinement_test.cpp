// Nothing is followed out of a helper's folder, and a helper touches only
// its own files: links in place of our files and folders are refused and
// left as they are, a folder replaced after Init is not followed, and root
// gives what it makes to the folder's owner. Each case checks that the
// outside target kept every byte.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "storage/folder_handle.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using lgv::cLogvaneHelperTessel;
using lgv::cStoreFile;

// Every entry below root: relative path -> bytes, "<dir>" for folders and
// "-> target" for links (never followed).
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return out;
}

void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class ConfinementTest : public StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    Put(outside_.path() / "precious.dat", "outside bytes");
    fs::create_directory(outside_.path() / "db");
    Put(outside_.path() / "db" / "segments.dat", "SDBH....");
    Put(outside_.path() / "db" / "00000001_events.dat", "PLDB events");
    before_ = Tree(outside_.path());
  }
  void TearDown() override {
    EXPECT_EQ(Tree(outside_.path()), before_) << "something outside the folder changed";
    StorageFixture::TearDown();
  }

  TempDir outside_;
  std::map<std::string, std::string> before_;
};

// A link where one of our files belongs, pointing at a file outside or at
// a name outside that does not exist yet: every open refuses it (with
// create, read-only, writable), set-aside and deletion leave it, measuring
// does not read through it.
TEST_F(ConfinementTest, LinkInPlaceOfOurFileIsRefusedAndLeftAlone) {
  struct Case {
    const char16_t* name;
    uint32_t id;
    const char* file;
  };
  const Case cases[] = {
      {u"events.dat", 3, "00000003_events.dat"},
      {u"objdt.dat", 3, "00000003_objdt.dat"},
      {u"segments.dat", 0, "segments.dat"},
      {u"g_objid.dat", 0, "g_objid.dat"},
  };
  auto ro = MakeHelper(true);
  ASSERT_NE(ro, nullptr);
  for (const Case& c : cases) {
    for (const char* target : {"precious.dat", "not-there.dat"}) {
      SCOPED_TRACE(std::string(c.file) + " -> " + target);
      const fs::path link = Path(c.file);
      fs::create_symlink(outside_.path() / target, link);
      cStoreFile* f = nullptr;
      EXPECT_EQ(helper_->OpenFile(c.name, c.id, 1, 1, &f), lgv::LGV_E_INVALID_TYPE);
      EXPECT_EQ(helper_->OpenFile(c.name, c.id, 0, 1, &f), lgv::LGV_E_INVALID_TYPE);
      EXPECT_EQ(ro->OpenFile(c.name, c.id, 0, 0, &f), lgv::LGV_E_INVALID_TYPE);
      EXPECT_EQ(f, nullptr);
      EXPECT_EQ(helper_->SetAsideFile(c.name, c.id), lgv::LGV_E_INVALID_TYPE);
      uint64_t size = 1;
      EXPECT_EQ(helper_->GetFilesSize(c.name, c.id, &size), 0);
      EXPECT_EQ(size, 0u);  // found, but nothing of ours to count
      EXPECT_EQ(helper_->DeleteFiles(c.name, c.id), 0);
      EXPECT_EQ(helper_->DeleteFiles(u"*.*", c.id), 0);
      ASSERT_TRUE(fs::is_symlink(link));
      EXPECT_EQ(fs::read_symlink(link), outside_.path() / target);
      fs::remove(link);
    }
  }
}

// Nor does an open wait on a FIFO planted where our file belongs (a
// read-only open of one would block until someone writes): it is refused.
TEST_F(ConfinementTest, FifoInPlaceOfOurFileIsRefusedWithoutWaiting) {
  ASSERT_EQ(::mkfifo(Path("segments.dat").c_str(), 0600), 0);
  auto ro = MakeHelper(true);
  ASSERT_NE(ro, nullptr);
  cStoreFile* f = nullptr;
  EXPECT_EQ(ro->OpenFile(u"segments.dat", 0, 0, 0, &f), lgv::LGV_E_INVALID_TYPE);
  EXPECT_EQ(helper_->OpenFile(u"segments.dat", 0, 1, 1, &f), lgv::LGV_E_INVALID_TYPE);
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(helper_->DeleteFiles(u"*.*", 0), 0);
  EXPECT_TRUE(fs::is_fifo(Path("segments.dat")));
}

// A folder bound inside its parent is opened relative to the parent's
// descriptor: a link or a file in its place is refused (Init still binds
// the text; every operation then fails or finds nothing), a missing one is
// made only by a writable helper.
TEST_F(ConfinementTest, FolderInsideItsParentIsNeverALink) {
  lgv::cFolderHandle base;
  ASSERT_EQ(base.OpenPath(dir_.u16().c_str()), 0);
  fs::create_directory_symlink(outside_.path() / "db", Path("linked"));
  Put(Path("plain"), "a file, not a folder");

  struct Case {
    const char16_t* child;
    bool readOnly;
    lgv::tResult folder;
    bool made;
  };
  const Case cases[] = {
      {u"linked", false, lgv::LGV_E_INVALID_TYPE, false},
      {u"linked", true, lgv::LGV_E_INVALID_TYPE, false},
      {u"plain", false, lgv::LGV_E_INVALID_TYPE, false},
      {u"fresh", true, lgv::LGV_E_NOT_FOUND, false},
      {u"fresh", false, lgv::LGV_OK, true},
      {u"fresh", false, lgv::LGV_OK, false},  // the second time it exists
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.child, c.child + std::char_traits<char16_t>::length(c.child)) +
                 (c.readOnly ? " read-only" : ""));
    cLogvaneHelperTessel h;
    h.SetReadOnly(c.readOnly);
    std::u16string text = dir_.u16() + u"/" + c.child + u"/";
    h.BindInside(base, c.child, uint32_t(std::char_traits<char16_t>::length(c.child)));
    ASSERT_TRUE(h.Init(lgv::host::RootObj(), text.c_str(), 0));
    EXPECT_EQ(h.FolderResult(), c.folder);
    EXPECT_EQ(h.MadeFolder(), c.made);
    cStoreFile* f = nullptr;
    uint64_t size = 0;
    if (c.folder != lgv::LGV_OK) {
      EXPECT_EQ(h.OpenFile(u"segments.dat", 0, 1, 1, &f), c.folder);
      EXPECT_EQ(h.GetFilesSize(u"*.dat", 1, &size), c.folder);
      if (!c.readOnly) {
        EXPECT_EQ(h.DeleteFiles(u"*.*", 0), 0);
        EXPECT_EQ(h.DeleteFiles(u"*.*", 1), 0);
        EXPECT_EQ(h.SetAsideFile(u"events.dat", 1), c.folder);
      }
    } else {
      ASSERT_EQ(h.OpenFile(u"events.dat", 1, 1, 1, &f), 0);
      lgv::ReleaseFile(f);
      EXPECT_TRUE(fs::is_regular_file(Path("fresh/00000001_events.dat")));
    }
  }
  EXPECT_TRUE(fs::is_symlink(Path("linked")));
  const std::vector<uint8_t> plain = ReadFile("plain");
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "a file, not a folder");
}

// The folder is resolved once, at Init: replacing it by a link afterwards
// leads nothing outside. New files land in the folder that was opened.
TEST_F(ConfinementTest, FolderReplacedByALinkAfterInitIsNotFollowed) {
  lgv::cFolderHandle base;
  ASSERT_EQ(base.OpenPath(dir_.u16().c_str()), 0);
  cLogvaneHelperTessel h;
  h.BindInside(base, u"db", 2);
  ASSERT_TRUE(h.Init(lgv::host::RootObj(), (dir_.u16() + u"/db/").c_str(), 0));
  ASSERT_TRUE(h.MadeFolder());
  Put(Path("db/00000001_objid.dat"), "ours");
  fs::rename(Path("db"), Path("db.moved"));
  fs::create_directory_symlink(outside_.path() / "db", Path("db"));

  cStoreFile* f = nullptr;
  ASSERT_EQ(h.OpenFile(u"events.dat", 1, 1, 1, &f), 0);
  lgv::ReleaseFile(f);
  EXPECT_EQ(h.DeleteFiles(u"*.*", 1), 0);
  EXPECT_EQ(h.DeleteFiles(u"segments.dat", 0), 0);
  EXPECT_FALSE(fs::exists(Path("db.moved/00000001_events.dat")));
  EXPECT_FALSE(fs::exists(Path("db.moved/00000001_objid.dat")));
}

// Whether a folder holds anything the engine did not make: the test that
// keeps a database from adopting a folder of someone else's files.
TEST_F(ConfinementTest, ForeignEntriesAreTold) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> links;
    bool foreign;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}, false},
      {"a database", {"segments.dat", "00000001_events.dat", "00000001_objdt.dat.damaged"}, {}, {}, false},
      {"global files", {"g_objbt.dat", "g_objid.dat", "g_objdt.dat"}, {}, {}, false},
      {"a photo", {"segments.dat", "photo.jpg"}, {}, {}, true},
      {"lower-case id", {"0000001a_events.dat"}, {}, {}, true},
      {"a subfolder", {}, {"00000001_events.dat"}, {}, true},
      {"a link with our name", {}, {}, {"segments.dat"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder;
    for (const auto& n : c.files) Put(folder.path() / n, "x");
    for (const auto& n : c.folders) fs::create_directory(folder.path() / n);
    for (const auto& n : c.links) fs::create_symlink(outside_.path() / "precious.dat", folder.path() / n);
    auto h = MakeHelperOn(folder);
    ASSERT_NE(h, nullptr);
    bool foreign = !c.foreign;
    ASSERT_EQ(h->HoldsForeignEntries(&foreign), 0);
    EXPECT_EQ(foreign, c.foreign);
  }
}

// Run as root, what the helper makes inside a folder owned by another user
// stays root's, readable by root alone: nothing is given to the folder's
// owner, who could otherwise read the whole record.
TEST_F(ConfinementTest, RootKeepsWhatItMakesInAnotherUsersFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 12345;
  constexpr gid_t kGroup = 12346;
  ASSERT_EQ(::chown(dir_.path().c_str(), kUser, kGroup), 0);
  lgv::cFolderHandle base;
  ASSERT_EQ(base.OpenPath(dir_.u16().c_str()), 0);
  cLogvaneHelperTessel h;
  h.BindInside(base, u"05", 2);
  ASSERT_TRUE(h.Init(lgv::host::RootObj(), (dir_.u16() + u"/05/").c_str(), 0));
  cStoreFile* f = nullptr;
  ASSERT_EQ(h.OpenFile(u"events.dat", 1, 1, 1, &f), 0);
  lgv::ReleaseFile(f);
  ASSERT_EQ(helper_->OpenFile(u"g_objid.dat", 0, 1, 1, &f), 0);
  lgv::ReleaseFile(f);
  // A file that existed before keeps its owner.
  Put(Path("segments.dat"), "root's");
  ASSERT_EQ(helper_->OpenFile(u"segments.dat", 0, 0, 1, &f), 0);
  lgv::ReleaseFile(f);

  struct stat st {};
  for (const char* made : {"05", "05/00000001_events.dat", "g_objid.dat"}) {
    SCOPED_TRACE(made);
    ASSERT_EQ(::lstat(Path(made).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 077, 0u) << "group and others get nothing";
  }
  ASSERT_EQ(::lstat(Path("segments.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

}  // namespace
}  // namespace lgvtest
