// The service object's lifecycle and dispatch: ids of appended events,
// rotation, report folder separators, index dispatch, Close after failures.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "service/global_dictionary.h"
#include "service_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

TEST_F(ServiceTest, AddEventReturnsPackedIdsAndRotatesAtTheSegmentLimit) {
  struct Case {
    uint32_t segmentEvents;
    std::vector<uint64_t> ids;
  };
  const Case cases[] = {
      {0, {0x0500000100000000ull, 0x0500000100000001ull, 0x0500000100000002ull}},
      {2, {0x0500000100000000ull, 0x0500000100000001ull, 0x0500000200000000ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segmentEvents);
    TempDir folder;
    iLogvane* api = Open(folder.str());
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    if (c.segmentEvents != 0) {
      ASSERT_EQ(api->SetDatabaseLimit(5, LIMIT_SEGMENT_EVENTS, c.segmentEvents, 0), 0);
    }
    for (size_t i = 0; i < c.ids.size(); ++i) {
      uint64_t id = 0;
      auto rec = Record(uint8_t(i + 1));
      ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, &id), 0);
      EXPECT_EQ(id, c.ids[i]) << i;
    }
    EXPECT_TRUE(fs::exists(folder.path() / "05" / "segments.dat"));
    EXPECT_EQ(fs::exists(folder.path() / "05" / "00000002_events.dat"), c.segmentEvents != 0);
    services_.clear();
  }
}

TEST_F(ServiceTest, AddEventRefusesDatabaseZeroAndMissingDatabases) {
  iLogvane* api = Open(dir_.str());
  auto rec = Record(1);
  uint64_t id = 0;
  EXPECT_EQ(api->AddEvent(0, rec.data(), kRecordSize, &id), LGV_E_NOT_SUPPORTED);
  EXPECT_EQ(api->AddEvent(48, rec.data(), kRecordSize, &id), LGV_E_INVALID_ARG);
  EXPECT_EQ(api->AddEvent(7, rec.data(), kRecordSize, &id), LGV_E_DB_NOT_OPEN);  // fixed, not open
  ASSERT_EQ(api->OpenFixedDatabase(7, kRecordSize), 0);
  EXPECT_EQ(api->AddEvent(7, rec.data(), kRecordSize - 1, &id), LGV_E_WRITE_FAILED);
}

TEST_F(ServiceTest, ReportFolderGetsOneSeparatorByTheRule) {
  struct Case {
    const char* property;   // relative to the test folder
    const char* database0;  // where database 0's segments.dat must appear
  };
  const Case cases[] = {
      {"r", "r/00"},
      {"r/", "r/00"},
      {"r//", "r/00"},
      // '\' is no separator here: it stays part of the report folder's
      // name, and database 0 is inside that folder, not beside it.
      {"r\\", "r\\/00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    TempDir folder;
    ASSERT_NE(Open(folder.str() + "/" + c.property), nullptr);
    EXPECT_TRUE(fs::exists(folder.path() / c.database0 / "segments.dat"));
    EXPECT_TRUE(fs::exists(folder.path() / c.property / "g_objid.dat"));
    services_.clear();
  }
}

TEST_F(ServiceTest, EmptyFolderPropertyUsesTheHostsExpansionOfReport) {
  const char* saved = std::getenv("LOGVANE_REPORT_FOLDER");
  std::string keep = saved != nullptr ? saved : "";
  std::string target = dir_.str() + "/expanded";
  ::setenv("LOGVANE_REPORT_FOLDER", target.c_str(), 1);
  // The folder is expanded afresh at every open: keep the variable set.
  iLogvane* api = Open("");
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(fs::exists(fs::path(target) / "00" / "segments.dat"));
  EXPECT_EQ(api->OpenFixedDatabase(0x1A, kRecordSize), 0);
  EXPECT_TRUE(fs::exists(fs::path(target) / "1A" / "segments.dat"));
  services_.clear();
  if (saved != nullptr) {
    ::setenv("LOGVANE_REPORT_FOLDER", keep.c_str(), 1);
  } else {
    ::unsetenv("LOGVANE_REPORT_FOLDER");
  }
}

TEST_F(ServiceTest, DispatchByIndexAndById) {
  iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(47, kRecordSize), 0);
  auto rec = Record(3);
  uint64_t id = 0;
  ASSERT_EQ(api->AddEvent(47, rec.data(), kRecordSize, &id), 0);
  EXPECT_EQ(id, 0x2F00000100000000ull);
  uint32_t events = 0;
  EXPECT_EQ(api->GetDatabaseStats(47, &events, nullptr, nullptr), 0);
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(api->GetDatabaseStats(48, &events, nullptr, nullptr), LGV_E_INVALID_ARG);
  EXPECT_EQ(api->UpdateEvent(0, 0xFF000000u, rec.data(), kRecordSize), LGV_E_INVALID_ARG);
  EXPECT_EQ(api->UpdateEvent(0, 0x30000000u, rec.data(), kRecordSize), LGV_E_INVALID_ARG);
  EXPECT_EQ(api->OpenFixedDatabase(48, kRecordSize), LGV_E_INVALID_ARG);
  // Opening again changes nothing.
  EXPECT_EQ(api->OpenFixedDatabase(47, kRecordSize), LGV_E_ALREADY_DONE);
  EXPECT_EQ(api->OpenFixedDatabase(0, kRecordSize), LGV_E_ALREADY_DONE);
}

TEST_F(ServiceTest, GetEventsTakesTheDatabaseFromAnEventIdPosition) {
  iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  ASSERT_EQ(api->OpenFixedDatabase(3, kRecordSize), 0);
  ASSERT_EQ(api->SetDatabaseLimit(5, LIMIT_SEGMENT_EVENTS, 2, 0), 0);
  for (uint8_t i = 1; i <= 4; ++i) {
    auto rec = Record(i);
    ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, nullptr), 0);
  }
  auto other = Record(0x33);
  ASSERT_EQ(api->AddEvent(3, other.data(), kRecordSize, nullptr), 0);

  std::vector<uint8_t> buffer(kRecordSize * 2);
  uint32_t count = 99;
  // Index argument 3, position in segment 2 of database 5: records 3 and 4.
  EXPECT_EQ(api->GetEvents(3, 0, 0x05000002u, buffer.data(), uint32_t(buffer.size()), 2, &count, nullptr), 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[kRecordSize], 4);
  // From the end of the database the index names.
  EXPECT_EQ(api->GetEvents(5, 0xFFFFFFFFu, 0xFFFFFFFFu, buffer.data(), uint32_t(buffer.size()), 1, &count, nullptr), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], 4);
  // UpdateEvent with segment part 0 writes in the current segment of database 5.
  auto changed = Record(0x55);
  EXPECT_EQ(api->UpdateEvent(1, 0x05000000u, changed.data(), kRecordSize), 0);
  EXPECT_EQ(api->GetEvents(0, 1, 0x05000002u, buffer.data(), uint32_t(buffer.size()), 1, &count, nullptr), 0);
  EXPECT_EQ(buffer[0], 0x55);
}

TEST_F(ServiceTest, StatsOfOneDatabaseAndOfAll) {
  iLogvane* api = Open(dir_.str());
  uint32_t events = 7;
  uint64_t bytes = 7, oldest = 7;
  // Never opened: zeros.
  EXPECT_EQ(api->GetDatabaseStats(9, &events, &bytes, &oldest), 0);
  EXPECT_EQ(events, 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(oldest, 0u);
  ASSERT_EQ(api->OpenFixedDatabase(9, kRecordSize), 0);
  ASSERT_EQ(api->OpenFixedDatabase(10, kRecordSize), 0);
  auto rec = Record(1);
  const auto firstAdded = std::chrono::steady_clock::now();
  ASSERT_EQ(api->AddEvent(9, rec.data(), kRecordSize, nullptr), 0);
  ASSERT_EQ(api->AddEvent(10, rec.data(), kRecordSize, nullptr), 0);
  ASSERT_EQ(api->AddEvent(10, rec.data(), kRecordSize, nullptr), 0);
  // Database 1, the lowest fixed one, is counted in the sum too.
  ASSERT_EQ(api->OpenFixedDatabase(1, kRecordSize), 0);
  ASSERT_EQ(api->AddEvent(1, rec.data(), kRecordSize, nullptr), 0);
  uint64_t bytes1 = 0, bytes9 = 0, bytes10 = 0;
  EXPECT_EQ(api->GetDatabaseStats(1, &events, &bytes1, nullptr), 0);
  EXPECT_EQ(api->GetDatabaseStats(9, &events, &bytes9, &oldest), 0);
  EXPECT_EQ(events, 1u);
  EXPECT_NE(oldest, 0u);  // a point in time
  EXPECT_EQ(api->GetDatabaseStats(10, &events, &bytes10, nullptr), 0);
  EXPECT_EQ(api->GetDatabaseStats(ALL_DATABASES, &events, &bytes, &oldest), 0);
  EXPECT_EQ(events, 4u);
  EXPECT_EQ(bytes, bytes1 + bytes9 + bytes10);
  // An age in whole seconds: at most the seconds since the first add, plus
  // one for a second boundary the clocks may straddle.
  const auto elapsed = std::chrono::steady_clock::now() - firstAdded;
  EXPECT_LE(oldest, uint64_t(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()) + 1);
}

TEST_F(ServiceTest, SetDatabaseLimitTypesAndIndexes) {
  iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  uint32_t index = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"dyn", kRecordSize, &index), 0);
  struct Case {
    uint32_t database, type;
    tResult expected;
  };
  const Case cases[] = {
      {5, 0, LGV_E_NOT_SUPPORTED},
      {5, LIMIT_SERVICE_BYTES, LGV_E_NOT_SUPPORTED},
      {5, 8, LGV_E_NOT_SUPPORTED},
      {49, LIMIT_SEGMENT_EVENTS, LGV_E_INVALID_ARG},
      {ALL_DATABASES, 8, LGV_E_NOT_SUPPORTED},
      {ALL_DATABASES, LIMIT_SEGMENT_EVENTS, LGV_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api->SetDatabaseLimit(c.database, c.type, 1, 0), c.expected) << c.database << " " << c.type;
  }
  // The limit of 1 reached both databases: every append starts a segment.
  auto rec = Record(1);
  uint64_t id = 0;
  for (uint32_t db : {5u, index}) {
    ASSERT_EQ(api->AddEvent(db, rec.data(), kRecordSize, &id), 0);
    ASSERT_EQ(api->AddEvent(db, rec.data(), kRecordSize, &id), 0);
    EXPECT_EQ(IdLocalHigh(IdHigh(id)), 2u) << db;
  }
  // value = high << 32 | low: a huge segment limit stops rotation.
  ASSERT_EQ(api->SetDatabaseLimit(5, LIMIT_SEGMENT_EVENTS, 0, 1), 0);
  ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, &id), 0);
  EXPECT_EQ(IdLocalHigh(IdHigh(id)), 2u);
}

TEST_F(ServiceTest, FailedInitializeLeavesNothingHeldAndCloseIsSafe) {
  // A report folder that is a file: nothing can be created under it.
  std::string file = dir_.str() + "/plain";
  { std::ofstream(file) << "x"; }
  const int32_t users = lgv::GlobalDictionaryUsers();
  Service* svc = NewService(file + "/sub");
  EXPECT_LT(svc->Initialize(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
  EXPECT_EQ(svc->Close(), 0);
  EXPECT_EQ(svc->Close(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
  // The same object can be pointed elsewhere and initialised.
  ASSERT_EQ(svc->SetReportFolder(dir_.str()), 0);
  EXPECT_EQ(svc->Initialize(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users + 1);
  EXPECT_EQ(svc->Close(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
}

TEST_F(ServiceTest, ServiceObjectsShareTheGlobalDictionary) {
  // Two writers of one folder cannot coexist; two readers share.
  ASSERT_NE(Open(dir_.str()), nullptr);
  services_.clear();
  const int32_t users = lgv::GlobalDictionaryUsers();
  Service* first = NewService(dir_.str(), true);
  Service* second = NewService(dir_.str(), true);
  ASSERT_EQ(first->Initialize(), 0);
  ASSERT_EQ(second->Initialize(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users + 2);
  lgv::cObjectDictionary* shared = Impl(first->api())->GlobalDictionary();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(Impl(second->api())->GlobalDictionary(), shared);
  EXPECT_EQ(first->Close(), 0);
  EXPECT_EQ(Impl(second->api())->GlobalDictionary(), shared);
  services_.erase(services_.begin());  // the first object is released; the dictionary stays usable
  {
    // Its files are still the host's live objects (they are not children of
    // the released service object).
    lgv::cLockGuard guard(shared->Lock());
    ASSERT_NE(shared->RecordStoreFile(), nullptr);
    uint64_t size = 0;
    EXPECT_TRUE(shared->RecordStoreFile()->access->GetSize(&size));
  }
  EXPECT_EQ(second->Close(), 0);
  EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
  EXPECT_EQ(Impl(second->api())->GlobalDictionary(), nullptr);
}

TEST_F(ServiceTest, FlushMessageWithUnopenedDatabasesAnswersZero) {
  Service* svc = NewService(dir_.str());
  ASSERT_EQ(svc->Initialize(), 0);
  uint32_t index = 0;
  ASSERT_EQ(svc->api()->OpenNamedDatabase(u"flushed", kRecordSize, &index), 0);
  EXPECT_EQ(svc->Flush(), 0);
  EXPECT_EQ(host_->root().Broadcast(FLUSH_MESSAGE_CLASS, FLUSH_MESSAGE), 0);
}

}  // namespace
}  // namespace lgvtest

namespace lgvtest {
namespace {

// Trace levels are set on the fixture's host right before the calls traced.
class ServiceTrace : public ServiceTest {};

TEST_F(ServiceTrace, AddEventTracesItsDatabaseBeforeAnyCheck) {
  logvane::iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  host_->root().SetTraceLevel(600);
  auto rec = Record(1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(api->AddEvent(0x2A, rec.data(), kRecordSize, nullptr), logvane::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(api->AddEvent(0, rec.data(), kRecordSize, nullptr), logvane::LGV_E_NOT_SUPPORTED);
  std::string err = ::testing::internal::GetCapturedStderr();
  host_->root().SetTraceLevel(0);
  EXPECT_NE(err.find("lgv\tLogvane::AddEvent Database - 2A"), std::string::npos) << err;
  EXPECT_NE(err.find("lgv\tLogvane::AddEvent Database - 0"), std::string::npos) << err;
}

// The facade drops a line above the host's level without calling the host; a
// level raised or lowered after the first trace must still take effect.
TEST_F(ServiceTrace, ALevelChangedWhileRunningTakesEffect) {
  logvane::iLogvane* api = Open(dir_.str());
  ASSERT_NE(api, nullptr);
  host_->root().SetTraceLevel(300);
  auto rec = Record(1);
  struct Step {
    uint32_t level;
    uint32_t database;
    bool traced;
  } steps[] = {{300, 0x21, false}, {600, 0x22, true}, {500, 0x23, false}, {600, 0x24, true}};
  for (const Step& s : steps) {
    host_->root().SetTraceLevel(s.level);
    ::testing::internal::CaptureStderr();
    (void)api->AddEvent(s.database, rec.data(), kRecordSize, nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    char line[64];
    std::snprintf(line, sizeof line, "lgv\tLogvane::AddEvent Database - %X", s.database);
    EXPECT_EQ(err.find(line) != std::string::npos, s.traced) << s.level << ": " << err;
  }
  host_->root().SetTraceLevel(0);
}

}  // namespace
}  // namespace lgvtest
