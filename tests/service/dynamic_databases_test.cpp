// Dynamic databases: names, the index table, purging, and use beside Close.

#include <atomic>
#include <thread>

#include "service_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

// The report folder sits one level below the temporary folder, so a name such as "../x" that got
// through would create x inside the area the snapshot covers.
TEST_F(ServiceTest, NamesThatCannotBeFolderNamesAreRefusedAndCreateNothing) {
  fs::path report = dir_.path() / "report";
  iLogvane* api = Open(report.string());
  auto before = Snapshot(dir_.path());
  const std::u16string tooLong(256, u'n');
  const std::u16string longest(255, u'n');
  // Only 114 UTF-16 units long, so a limit counted in units would let it pass; the length that
  // matters is the 256 bytes of its UTF-8 form.
  std::u16string multibyte;  // 86 x U+00E9 = 172 bytes, plus 28 x U+20AC = 84 bytes: 256
  for (int i = 0; i < 86; ++i) multibyte += u'\u00E9';
  for (int i = 0; i < 28; ++i) multibyte += u'\u20AC';
  // "00", "05", "2f" and "2F" are two hex digits below 0x30, the form used for folders of fixed
  // databases, in either case of the letter. "30" is 48, the first dynamic index, and is accepted
  // below. "all" is refused only in this exact spelling, since "All" and "all2" pass.
  const std::u16string refused[] = {
      u"",          u".",        u"..",   u"../x",   u"a/b", u"a\\b", u"/abs", u"x\u0001y", u"tab\t",
      u"del\u007F", u"c1\u0085", tooLong, multibyte, u"05",  u"2f",   u"2F",   u"00",       u"all",
  };
  for (const std::u16string& name : refused) {
    // The sentinel shows that a refused call leaves the caller's index unwritten.
    uint32_t index = 77;
    EXPECT_EQ(api->OpenNamedDatabase(name.c_str(), kRecordSize, &index), LGV_E_INVALID_ARG)
        << std::string(name.begin(), name.end());
    EXPECT_EQ(index, 77u);
  }
  EXPECT_EQ(Snapshot(dir_.path()), before);
  EXPECT_FALSE(fs::exists(dir_.path() / "x"));
  // Names at the edges that are fine.
  const std::u16string accepted[] = {longest, u"30", u"...", u"a.b", u"\u00E9t\u00E9", u"\U0001F600", u"all2", u"All"};
  // Counting from the first dynamic index also proves that the refused names used up no index.
  uint32_t expected = FIRST_DYNAMIC_DATABASE;
  for (const std::u16string& name : accepted) {
    uint32_t index = 0;
    EXPECT_EQ(api->OpenNamedDatabase(name.c_str(), kRecordSize, &index), 0);
    EXPECT_EQ(index, expected++);
  }
  EXPECT_TRUE(fs::exists(report / "30" / "segments.dat"));
  EXPECT_TRUE(fs::exists(report / std::string(255, 'n') / "segments.dat"));
  EXPECT_EQ(api->OpenNamedDatabase(nullptr, kRecordSize, nullptr), LGV_E_INVALID_ARG);
  EXPECT_EQ(api->OpenNamedDatabase(u"ok", kRecordSize, nullptr), LGV_E_INVALID_ARG);
}

TEST_F(ServiceTest, SameNameSameIndexAndTheTableIsFull) {
  iLogvane* api = Open(dir_.str());
  uint32_t first = 0, again = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"alpha", kRecordSize, &first), 0);
  auto rec = Record(4);
  uint64_t id = 0;
  ASSERT_EQ(api->AddEvent(first, rec.data(), kRecordSize, &id), 0);
  // The top byte is the database (0x30 = 48), the next three bytes the segment (1), and the low
  // half the position in it (0).
  EXPECT_EQ(id, 0x3000000100000000ull);
  ASSERT_EQ(api->OpenNamedDatabase(u"alpha", 1, &again), 0);  // found, not opened again
  EXPECT_EQ(again, first);
  // "alpha" holds index 48, so i = 1 to 206 fills 49 to 254, the last one.
  for (uint32_t i = 1; i < 207; ++i) {
    // Two letters count in base 26, which keeps the names distinct: i = 1 gives "dbAb" and i = 206
    // gives "dbHy".
    std::u16string name = u"db" + std::u16string(1, char16_t(u'A' + i / 26)) + char16_t(u'a' + i % 26);
    uint32_t index = 0;
    ASSERT_EQ(api->OpenNamedDatabase(name.c_str(), 1, &index), 0) << i;
    ASSERT_EQ(index, FIRST_DYNAMIC_DATABASE + i);
  }
  uint32_t index = 5;
  EXPECT_EQ(api->OpenNamedDatabase(u"one-too-many", 1, &index), LGV_E_INVALID_INDEX);
  EXPECT_EQ(index, 5u);
  // The full table has to be noticed before the folder is made, or a refused open would leave an
  // empty folder behind.
  EXPECT_FALSE(fs::exists(dir_.path() / "one-too-many"));
  uint32_t events = 0;
  EXPECT_EQ(api->GetDatabaseStats(254, &events, nullptr, nullptr), 0);
  EXPECT_EQ(api->GetDatabaseStats(ALL_DATABASES, &events, nullptr, nullptr), 0);
  // The sum over all databases is the single event added to "alpha"; the 206 others are empty.
  EXPECT_EQ(events, 1u);
}

TEST_F(ServiceTest, FailedNameComparisonNeverOpensASecondDatabaseOnOneFolder) {
  iLogvane* api = Open(dir_.str());
  uint32_t first = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"alpha", kRecordSize, &first), 0);
  // The host's comparison itself failing is no answer "different": a second
  // record for the name would be a second writer on the same files.
  tessel::host::FaultPlan plan;
  plan.scope = tessel::host::FaultPlan::FUNCTIONS;
  plan.failAt = 1;
  plan.error = 12;  // ENOMEM
  tessel::host::SetFaultPlan(plan);
  uint32_t index = 7;
  tResult r = api->OpenNamedDatabase(u"alpha", kRecordSize, &index);
  // Without this check the test could not tell a handled fault from one that never struck.
  EXPECT_TRUE(tessel::host::FaultInjected());
  tessel::host::ClearFaultPlan();
  EXPECT_LT(r, 0);
  EXPECT_EQ(index, 7u);
  // The next index must still be unknown: the failed open may not leave a second entry in the
  // table.
  EXPECT_EQ(api->GetDatabaseStats(first + 1, nullptr, nullptr, nullptr), LGV_E_INVALID_ARG);
  ASSERT_EQ(api->OpenNamedDatabase(u"alpha", kRecordSize, &index), 0);
  EXPECT_EQ(index, first);
}

TEST_F(ServiceTest, PurgeOfAllDatabases) {
  iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  auto rec = Record(5);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, nullptr), 0);
  // Only databases 0 and 5 are open: 5 is purged, the closed fixed ones
  // answer LGV_E_DB_NOT_OPEN, and the walk stops at 48.
  EXPECT_EQ(api->PurgeDatabase(ALL_DATABASES), LGV_E_DB_NOT_OPEN);
  uint32_t events = 9;
  // Databases 1 to 4 are closed and come before 5, yet 5 is emptied, so a closed database sets the
  // result without ending the walk.
  EXPECT_EQ(api->GetDatabaseStats(5, &events, nullptr, nullptr), 0);
  EXPECT_EQ(events, 0u);
  uint64_t id = 0;
  ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, &id), 0);
  // Numbering starts over after a purge: segment 1, position 0 again.
  EXPECT_EQ(id, 0x0500000100000000ull);
  // With every fixed database open and dynamic ones after them, all succeed.
  for (uint32_t db = 1; db < FIXED_DATABASES; ++db) {
    tResult r = api->OpenFixedDatabase(db, kRecordSize);
    // Database 5 is still open from above and answers LGV_E_ALREADY_DONE.
    EXPECT_TRUE(r == 0 || r == LGV_E_ALREADY_DONE);
  }
  uint32_t dyn = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"purged", kRecordSize, &dyn), 0);
  ASSERT_EQ(api->AddEvent(dyn, rec.data(), kRecordSize, nullptr), 0);
  EXPECT_EQ(api->PurgeDatabase(ALL_DATABASES), 0);
  EXPECT_EQ(api->GetDatabaseStats(dyn, &events, nullptr, nullptr), 0);
  EXPECT_EQ(events, 0u);
  // An index past the last dynamic database is an invalid argument, unlike a closed fixed one,
  // which is a known database that is not open.
  EXPECT_EQ(api->PurgeDatabase(dyn + 1), LGV_E_INVALID_ARG);
}

TEST_F(ServiceTest, DynamicDatabaseInUseWhileCloseRuns) {
  Service* svc = NewService(dir_.str());
  ASSERT_EQ(svc->Initialize(), 0);
  iLogvane* api = svc->api();
  uint32_t dyn = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"busy", kRecordSize, &dyn), 0);
  auto rec = Record(6);
  // Fifty events let each read of ten fill completely, so a shorter successful read counts as
  // unexpected below.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(api->AddEvent(dyn, rec.data(), kRecordSize, nullptr), 0);

  std::atomic<bool> started{false};
  std::atomic<int> completed{0};
  std::atomic<int> unexpected{0};
  std::thread reader([&] {
    std::vector<uint8_t> buffer(kRecordSize * 10);
    for (int i = 0; i < 2000; ++i) {
      uint32_t count = 0;
      tResult r = api->GetEvents(dyn, 0, 0, buffer.data(), uint32_t(buffer.size()), 10, &count, nullptr);
      // Set only after a read has returned, so Close cannot start before one read has finished;
      // the check that completed is above zero relies on this.
      started = true;
      if (r == 0 && count == 10) {
        ++completed;
      } else if (r != LGV_E_INVALID_ARG) {
        ++unexpected;  // a held database completes its read; a later lookup finds none
      }
      // The flush walk runs beside Close too.
      (void)Impl(api)->OnMessage(FLUSH_MESSAGE_CLASS, FLUSH_MESSAGE, nullptr, nullptr, 0);
    }
  });
  while (!started) std::this_thread::yield();
  EXPECT_EQ(svc->Close(), 0);
  // The reader still uses api after Close, so the service object must outlive this join, and the
  // counters are final only after it.
  reader.join();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(completed.load(), 0);
  uint32_t events = 0;
  EXPECT_EQ(api->GetDatabaseStats(dyn, &events, nullptr, nullptr), LGV_E_INVALID_ARG);
}

}  // namespace
}  // namespace lgvtest
