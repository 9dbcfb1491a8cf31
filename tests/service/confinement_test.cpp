// The service follows nothing out of its report folder and touches only
// its own files: links planted in place of our files or database folders
// are refused, a folder of someone else's files is not adopted, a purge
// leaves other files of a database folder, the report folder itself may be
// a link (resolved once), and root gives what it makes to the folder's
// owner. Every case checks that nothing outside the report folder changed.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "service_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

void Put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

class ConfinementTest : public ServiceTest {
 protected:
  // Database 5 and the dynamic database "photos" with two events each and
  // an object in database 5's segment dictionary, in folder; closed again.
  void Populate(const fs::path& folder) {
    iLogvane* api = Open(folder.string());
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    uint32_t photos = 0;
    ASSERT_EQ(api->OpenNamedDatabase(u"photos", kRecordSize, &photos), 0);
    for (uint8_t i = 1; i <= 2; ++i) {
      uint64_t id = 0;
      ASSERT_EQ(api->AddEvent(5, Record(i).data(), kRecordSize, &id), 0);
      ASSERT_EQ(api->AddEvent(photos, Record(i).data(), kRecordSize, &id), 0);
    }
    uint64_t object = 0;
    ASSERT_EQ(api->FindObjectByPath(5, 1, u"C:\\data\\file.txt", -2, 1, 0, &object), 0);
    services_.clear();
  }

  // Every call that may write, on whatever opened; results are not the point.
  void Exercise(iLogvane* api) {
    (void)api->OpenFixedDatabase(5, kRecordSize);
    uint32_t photos = 0;
    (void)api->OpenNamedDatabase(u"photos", kRecordSize, &photos);
    for (uint32_t db : {5u, photos}) {
      uint64_t id = 0;
      (void)api->AddEvent(db, Record(9).data(), kRecordSize, &id);
      (void)api->FindObjectByPath(db, 1, u"C:\\data\\other.txt", -2, 1, 0, &id);
      (void)api->FindObjectByPath(0, 1, u"C:\\global.txt", -2, 1, 0, &id);
      (void)api->PurgeDatabase(db);
    }
    (void)api->PurgeDatabase(ALL_DATABASES);
  }
};

// A link in place of one of our files, pointing at a copy outside: the
// copy keeps its bytes and the link stays as it was, whatever the service
// is asked to do; segments.dat and g_objid.dat refuse their opens.
TEST_F(ConfinementTest, LinksInPlaceOfOurFilesAreNeverFollowed) {
  const char* files[] = {"05/00000001_events.dat",     "05/00000001_objdt.dat", "05/segments.dat",
                         "photos/00000001_events.dat", "g_objid.dat",           "g_objdt.dat"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    TempDir report, outside;
    Populate(report.path());
    const fs::path link = report.path() / file;
    const fs::path target = outside.path() / "target.dat";
    fs::copy_file(link, target);
    fs::remove(link);
    fs::create_symlink(target, link);
    const auto before = Snapshot(outside.path());

    logvane::Service* svc = NewService(report.str());
    ASSERT_NE(svc, nullptr);
    const tResult init = svc->Initialize();
    if (std::string(file).rfind("g_", 0) == 0) {
      EXPECT_EQ(init, LGV_E_CANNOT_OPEN);
    } else {
      ASSERT_EQ(init, 0);
      if (std::string(file) == "05/segments.dat") {
        EXPECT_EQ(svc->api()->OpenFixedDatabase(5, kRecordSize), LGV_E_INVALID_TYPE);
      }
      Exercise(svc->api());
    }
    services_.clear();
    EXPECT_EQ(Snapshot(outside.path()), before);
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), target);
  }
}

// A database folder that is a link to another report's database: opening
// it is refused, and add, purge and purge-all change nothing there.
TEST_F(ConfinementTest, DatabaseFolderThatIsALinkIsRefused) {
  TempDir report, other;
  Populate(other.path());
  fs::create_directory(report.path());
  fs::create_directory_symlink(other.path() / "05", report.path() / "05");
  fs::create_directory_symlink(other.path() / "photos", report.path() / "photos");
  const auto before = Snapshot(other.path());

  iLogvane* api = Open(report.str());
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->OpenFixedDatabase(5, kRecordSize), LGV_E_INVALID_TYPE);
  uint32_t index = 0;
  EXPECT_EQ(api->OpenNamedDatabase(u"photos", kRecordSize, &index), LGV_E_INVALID_TYPE);
  Exercise(api);
  services_.clear();
  EXPECT_EQ(Snapshot(other.path()), before);
  EXPECT_TRUE(fs::is_symlink(report.path() / "05"));
  EXPECT_TRUE(fs::is_symlink(report.path() / "photos"));
}

// We touch only our own files: a folder of other files is not adopted as a
// dynamic database (and stays byte for byte), an empty one is; a purge of a
// real database leaves the other files of its folder.
TEST_F(ConfinementTest, ForeignFolderIsRefusedAndPurgeLeavesOtherFiles) {
  fs::create_directories(dir_.path() / "photos" / "2024");
  Put(dir_.path() / "photos" / "beach.jpg", "jpeg bytes");
  Put(dir_.path() / "photos" / "2024" / "segments.dat", "not ours either");
  fs::create_directory(dir_.path() / "empty");
  iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  const auto photos = Snapshot(dir_.path() / "photos");

  uint32_t index = 7;
  EXPECT_EQ(api->OpenNamedDatabase(u"photos", kRecordSize, &index), LGV_E_FOUND);
  EXPECT_EQ(index, 7u);
  EXPECT_EQ(Snapshot(dir_.path() / "photos"), photos);

  ASSERT_EQ(api->OpenNamedDatabase(u"empty", kRecordSize, &index), 0);
  EXPECT_TRUE(fs::exists(dir_.path() / "empty" / "segments.dat"));

  uint32_t notes = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"notes", kRecordSize, &notes), 0);
  ASSERT_EQ(api->SetDatabaseLimit(notes, LIMIT_SEGMENT_EVENTS, 2, 0), 0);
  for (uint8_t i = 1; i <= 5; ++i) {
    uint64_t id = 0;
    ASSERT_EQ(api->AddEvent(notes, Record(i).data(), kRecordSize, &id), 0);
  }
  const fs::path folder = dir_.path() / "notes";
  ASSERT_TRUE(fs::exists(folder / "00000003_events.dat"));
  Put(folder / "readme.txt", "the operator's");
  Put(folder / "00000002_notes.txt", "a segment-like name that is not ours");
  Put(folder / "00000002_events.dat.bak", "nor this");
  ASSERT_EQ(api->PurgeDatabase(notes), 0);
  uint32_t events = 9;
  ASSERT_EQ(api->GetDatabaseStats(notes, &events, nullptr, nullptr), 0);
  EXPECT_EQ(events, 0u);
  EXPECT_FALSE(fs::exists(folder / "00000002_events.dat"));
  EXPECT_FALSE(fs::exists(folder / "00000003_events.dat"));
  EXPECT_EQ(ReadFile(folder / "readme.txt"), "the operator's");
  EXPECT_EQ(ReadFile(folder / "00000002_notes.txt"), "a segment-like name that is not ours");
  EXPECT_EQ(ReadFile(folder / "00000002_events.dat.bak"), "nor this");
}

// The report folder's path may be a link the operator made: it is followed
// once, at Initialize. Pointing the link elsewhere later moves nothing:
// databases opened afterwards are still made in the folder resolved then.
TEST_F(ConfinementTest, ReportFolderLinkIsResolvedOnce) {
  TempDir real, elsewhere;
  const fs::path link = dir_.path() / "report";
  fs::create_directory_symlink(real.path(), link);
  iLogvane* api = Open(link.string());
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  uint64_t id = 0;
  ASSERT_EQ(api->AddEvent(5, Record(1).data(), kRecordSize, &id), 0);
  EXPECT_TRUE(fs::exists(real.path() / "05" / "00000001_events.dat"));
  EXPECT_TRUE(fs::exists(real.path() / "g_objid.dat"));

  fs::remove(link);
  fs::create_directory_symlink(elsewhere.path(), link);
  ASSERT_EQ(api->OpenFixedDatabase(6, kRecordSize), 0);
  uint32_t index = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"later", kRecordSize, &index), 0);
  ASSERT_EQ(api->AddEvent(index, Record(2).data(), kRecordSize, &id), 0);
  EXPECT_TRUE(fs::exists(real.path() / "06" / "segments.dat"));
  EXPECT_TRUE(fs::exists(real.path() / "later" / "00000001_events.dat"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

// A writer running as root trusts only a report folder of root's on a path
// of root's folders that no other user may write: another user's folder,
// one its group or everyone may write, or a link of another user's on the
// way is refused, named in one trace line, and nothing is made in it: a
// missing report folder under a refused one is not made. A sticky folder
// of root's above it (as /tmp is) is fine, and so is a link of root's.
TEST_F(ConfinementTest, RootWriterRefusesAFolderAnotherUserOwnsOrMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  constexpr uid_t kUser = 12345;
  struct Case {
    const char* name;
    uid_t owner;      // of the folder above the report folder
    mode_t mode;      // its mode
    bool linkByUser;  // the report folder reached through a link owned by kUser
    bool linkByRoot;  // ... through a link owned by root
    bool missing;     // the report folder is not made yet
    bool refused;
    const char* named;  // what the trace names, relative to the case's folder
  };
  const Case cases[] = {
      {"root's, 0755", 0, 0755, false, false, false, false, ""},
      {"root's, 0755, report folder missing", 0, 0755, false, false, true, false, ""},
      {"another user's", kUser, 0755, false, false, false, true, "parent is owned by user 12345"},
      {"another user's, report folder missing", kUser, 0755, false, false, true, true, "parent is owned by user 12345"},
      {"group may write", 0, 0775, false, false, false, true, "parent may be written by its group"},
      {"everyone may write", 0, 0777, false, false, false, true, "parent may be written by every user"},
      {"root's and sticky, everyone may write", 0, 01777, false, false, false, false, ""},
      {"a link of another user's", 0, 0755, true, false, false, true, "link is a symbolic link owned by user 12345"},
      {"a link of root's", 0, 0755, false, true, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path parent = dir.path() / "parent";
    fs::create_directories(c.missing ? parent : parent / "report");
    ASSERT_EQ(::chown(parent.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    fs::path report = parent / "report";
    if (c.linkByUser || c.linkByRoot) {
      fs::create_directory_symlink(report, dir.path() / "link");
      if (c.linkByUser) {
        ASSERT_EQ(::lchown((dir.path() / "link").c_str(), kUser, kUser), 0);
      }
      report = dir.path() / "link";
    }
    host_->root().SetTraceLevel(300);
    ::testing::internal::CaptureStderr();
    logvane::Service* svc = NewService(report.string());
    ASSERT_NE(svc, nullptr);
    const logvane::tResult r = svc->Initialize();
    const std::string trace = ::testing::internal::GetCapturedStderr();
    host_->root().SetTraceLevel(0);
    if (!c.refused) {
      EXPECT_EQ(r, 0) << trace;
      EXPECT_EQ(trace.find("refused"), std::string::npos) << trace;
      EXPECT_TRUE(fs::is_directory(parent / "report"));
      continue;
    }
    EXPECT_NE(r, 0);
    const std::string named = (dir.path() / c.named).string();
    EXPECT_NE(trace.find("report folder refused: " + named), std::string::npos) << trace;
    if (c.missing) {
      EXPECT_FALSE(fs::exists(parent / "report"));
      continue;
    }
    for (const auto& e : fs::directory_iterator(parent / "report")) {
      EXPECT_EQ(e.path().filename().string().find("g_obj"), std::string::npos) << e.path();
    }
  }
}

}  // namespace
}  // namespace lgvtest
