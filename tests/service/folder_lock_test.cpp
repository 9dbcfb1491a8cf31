// One writer per report folder, across processes; read-only inspection
// beside the writer and on its own.

#include <sys/wait.h>
#include <unistd.h>

#include "service_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using namespace logvane;

// A child process that initialises a service on folder and holds it until
// told to go. Its Initialize result comes back through the pipe.
class LockHolder {
 public:
  // Returns only once the child has reported, so on a result of 0 the child's service is
  // initialised and its record and named database are written. If a pipe cannot be made, pid_ and
  // childResult_ both stay -1, which the test sees as a failed child.
  LockHolder(logvane::Host* host, const std::string& folder) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) return;
    pid_ = ::fork();
    // The child never leaves this branch: _exit ends it without running destructors or the rest of
    // the test in a second process.
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      std::unique_ptr<Service> svc;
      int32_t r = host->CreateService(&svc, true);
      if (r == 0) r = svc->SetReportFolder(folder);
      if (r == 0) r = svc->Initialize();
      if (r == 0) {
        uint32_t index = 0;
        auto rec = Record(1);
        r = svc->api()->OpenFixedDatabase(5, kRecordSize);
        if (r == 0) r = svc->api()->AddEvent(5, rec.data(), kRecordSize, nullptr);
        if (r == 0) r = svc->api()->OpenNamedDatabase(u"dyn", kRecordSize, &index);
      }
      (void)!::write(up[1], &r, sizeof r);
      // Blocks until Stop writes its byte. The child closed its own copy of the write end, so the
      // read also ends if the parent dies without calling Stop.
      char go;
      (void)!::read(down[0], &go, 1);
      ::_exit(0);  // the lock goes with the process
    }
    ::close(up[1]);
    ::close(down[0]);
    release_ = down[1];
    // The parent closed its copy of up[1] above, so a child that dies early gives end of file here
    // and a result of -1 instead of a hang.
    if (::read(up[0], &childResult_, sizeof childResult_) != sizeof childResult_) childResult_ = -1;
    ::close(up[0]);
  }
  ~LockHolder() { Stop(); }
  // Waits for the child to exit, so its lock is gone on return. Setting pid_ to -1 makes the
  // destructor's later call do nothing.
  void Stop() {
    if (pid_ <= 0) return;
    (void)!::write(release_, "x", 1);
    ::close(release_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  int32_t childResult() const { return childResult_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  int32_t childResult_ = -1;
};

TEST_F(ServiceTest, AnotherProcessHoldingTheFolderLocksOutAWriterButNotAReader) {
  fs::path report = dir_.path() / "report";
  LockHolder holder(host_.get(), report.string());
  ASSERT_EQ(holder.childResult(), 0);
  // Taken while the child sits idle in its read, so any later difference comes from this process.
  const auto before = Snapshot(dir_.path());
  ASSERT_FALSE(before.empty());

  Service* writer = NewService(report.string());
  EXPECT_EQ(writer->Initialize(), LGV_E_LOCKED);
  EXPECT_EQ(writer->Close(), 0);
  EXPECT_EQ(Snapshot(dir_.path()), before);

  // Read-only inspection takes no lock and reads what the writer wrote.
  Service* reader = NewService(report.string(), true);
  ASSERT_EQ(reader->Initialize(), 0);
  ASSERT_EQ(reader->api()->OpenFixedDatabase(5, kRecordSize), 0);
  uint32_t events = 0;
  EXPECT_EQ(reader->api()->GetDatabaseStats(5, &events, nullptr, nullptr), 0);
  EXPECT_EQ(events, 1u);
  EXPECT_EQ(reader->Close(), 0);
  EXPECT_EQ(Snapshot(dir_.path()), before);

  holder.Stop();
  // The same service object that was refused and closed above is initialised again, so a refusal
  // must leave it usable.
  EXPECT_EQ(writer->Initialize(), 0);  // free once the other process is gone
}

TEST_F(ServiceTest, ReadOnlyInspectionChangesNoByte) {
  fs::path report = dir_.path() / "report";
  {
    iLogvane* api = Open(report.string());
    ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
    // Five records at two to a segment make the read-only read below cross segments.
    ASSERT_EQ(api->SetDatabaseLimit(5, LIMIT_SEGMENT_EVENTS, 2, 0), 0);
    for (uint8_t i = 1; i <= 5; ++i) {
      auto rec = Record(i);
      ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, nullptr), 0);
    }
    uint32_t dyn = 0;
    ASSERT_EQ(api->OpenNamedDatabase(u"dyn", kRecordSize, &dyn), 0);
    // Drops the writing service before the snapshot, so nothing it does on closing counts as a
    // change by the reader. The inner api pointer must not be used after this.
    services_.clear();
  }
  const auto before = Snapshot(dir_.path());

  iLogvane* api = Open(report.string(), true);
  ASSERT_NE(api, nullptr);
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  std::vector<uint8_t> buffer(kRecordSize * 5);
  uint32_t count = 0;
  EXPECT_EQ(api->GetEvents(5, 0, 0, buffer.data(), uint32_t(buffer.size()), 5, &count, nullptr), 0);
  EXPECT_EQ(count, 5u);
  // The fifth record starts at offset 4 * kRecordSize, and its first byte is expected to be the 5
  // given to Record.
  EXPECT_EQ(buffer[4 * kRecordSize], 5);
  uint32_t dyn = 0;
  EXPECT_EQ(api->OpenNamedDatabase(u"dyn", kRecordSize, &dyn), 0);
  EXPECT_EQ(dyn, FIRST_DYNAMIC_DATABASE);

  auto rec = Record(9);
  uint32_t index = 0;
  struct Case {
    const char* name;
    tResult result;
  };
  // The calls run here, in order, while the array is being filled; the loop below only compares
  // the stored results.
  const Case cases[] = {
      {"AddEvent", api->AddEvent(5, rec.data(), kRecordSize, nullptr)},
      {"AddEvent dynamic", api->AddEvent(dyn, rec.data(), kRecordSize, nullptr)},
      {"UpdateEvent", api->UpdateEvent(0, 0x05000001u, rec.data(), kRecordSize)},
      {"PurgeDatabase", api->PurgeDatabase(5)},
      {"PurgeDatabase all", api->PurgeDatabase(ALL_DATABASES)},
      {"SetDatabaseLimit", api->SetDatabaseLimit(5, LIMIT_TOTAL_EVENTS, 1, 0)},
      {"SetDatabaseLimit budget", api->SetDatabaseLimit(ALL_DATABASES, LIMIT_SERVICE_BYTES, 1, 0)},
      {"OpenNamedDatabase missing", api->OpenNamedDatabase(u"missing", kRecordSize, &index)},
      {"OpenFixedDatabase missing", api->OpenFixedDatabase(9, kRecordSize)},
      {"SetObjectProperty", api->SetObjectProperty(1, 0, rec.data(), 4, 1)},
      {"SetObjectStruct", api->SetObjectStruct(1, 0, nullptr, 1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, LGV_E_PROHIBITED) << c.name;
  EXPECT_EQ(services_.back()->Flush(), 0);
  EXPECT_EQ(services_.back()->Close(), 0);
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

TEST_F(ServiceTest, ReadOnlyOnAMissingFolderFailsAndCreatesNothing) {
  // Snapshots the parent folder, so a file made under "absent" would show up.
  const auto before = Snapshot(dir_.path());
  Service* svc = NewService((dir_.path() / "absent").string(), true);
  EXPECT_LT(svc->Initialize(), 0);
  EXPECT_EQ(svc->Close(), 0);
  EXPECT_EQ(Snapshot(dir_.path()), before);
}

}  // namespace
}  // namespace lgvtest
