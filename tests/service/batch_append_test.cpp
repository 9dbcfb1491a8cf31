// AddEvents: a batch of records leaves every byte of the folder, and every
// id, as the same records appended one by one would; it refuses what
// AddEvent refuses; a write cut short or a kill in the middle of a batch
// leaves a first part of it stored whole and nothing else changed.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "service_fixture.h"
#include "tessel/host.h"

namespace lgvtest {
namespace {

using namespace logvane;

constexpr uint32_t kDb = 5;

// Record i of a batch: distinct bytes, so that a record in the wrong place shows.
std::vector<uint8_t> Records(uint32_t first, uint32_t count, uint32_t size = kRecordSize) {
  std::vector<uint8_t> bytes(size_t(count) * size);
  for (uint32_t i = 0; i < count; ++i) {
    for (uint32_t b = 0; b < size; ++b) bytes[size_t(i) * size + b] = uint8_t((first + i) * 7 + b);
  }
  return bytes;
}

// to followed by the first n bytes of from.
void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& from, size_t n) {
  const size_t at = to->size();
  to->resize(at + n);
  if (n != 0) std::memcpy(to->data() + at, from.data(), n);
}

// All records of the database, oldest first.
std::vector<uint8_t> ReadAll(iLogvane* api, uint32_t db, uint32_t most) {
  std::vector<uint8_t> buffer(size_t(most) * kRecordSize);
  uint32_t count = 0;
  const tResult r = api->GetEvents(db, 0, 0, buffer.data(), uint32_t(buffer.size()), most, &count, nullptr);
  EXPECT_TRUE(r == LGV_OK || r == LGV_FEWER_RECORDS) << std::hex << r;
  buffer.resize(size_t(count) * kRecordSize);
  return buffer;
}

struct Limit {
  uint32_t type;
  uint64_t value;
};

class AddEventsTest : public ServiceTest {
 protected:
  // A service on its own folder with database kDb open and the limits set.
  iLogvane* OpenWithLimits(const std::string& folder, const std::vector<Limit>& limits) {
    iLogvane* api = Open(folder);
    if (api == nullptr) return nullptr;
    EXPECT_EQ(api->OpenFixedDatabase(kDb, kRecordSize), 0);
    for (const Limit& l : limits) {
      const uint32_t index = l.type == LIMIT_SERVICE_BYTES ? ALL_DATABASES : kDb;
      EXPECT_EQ(api->SetDatabaseLimit(index, l.type, uint32_t(l.value), uint32_t(l.value >> 32)), 0);
    }
    return api;
  }
};

TEST_F(AddEventsTest, LeavesTheBytesAndIdsThatAppendingOneByOneLeaves) {
  struct Case {
    const char* name;
    std::vector<Limit> limits;
    bool objects;  // an object made after every other call grows the current segment's dictionary
  };
  const Case cases[] = {
      {"no limit", {}, false},
      {"segment events 4", {{LIMIT_SEGMENT_EVENTS, 4}}, false},
      {"segment events 1", {{LIMIT_SEGMENT_EVENTS, 1}}, false},
      {"segment bytes 2,500", {{LIMIT_SEGMENT_BYTES, 2500}}, false},
      {"segment bytes 2,000 with objects", {{LIMIT_SEGMENT_BYTES, 2000}}, true},
      {"total events 10, segment events 4", {{LIMIT_SEGMENT_EVENTS, 4}, {LIMIT_TOTAL_EVENTS, 10}}, false},
      {"total events 9, segment events 3", {{LIMIT_SEGMENT_EVENTS, 3}, {LIMIT_TOTAL_EVENTS, 9}}, false},
      {"total bytes 6,000, segment events 5", {{LIMIT_SEGMENT_EVENTS, 5}, {LIMIT_TOTAL_BYTES, 6000}}, false},
      {"total bytes 5,000, segment bytes 1,500, with objects",
       {{LIMIT_SEGMENT_BYTES, 1500}, {LIMIT_TOTAL_BYTES, 5000}},
       true},
      {"service budget 5,000, segment events 6", {{LIMIT_SEGMENT_EVENTS, 6}, {LIMIT_SERVICE_BYTES, 5000}}, false},
      {"segment age and oldest age far off", {{LIMIT_SEGMENT_AGE, 100000}, {LIMIT_OLDEST_AGE, 100000}}, false},
  };
  // How the 60 records are cut into calls: all at once, in uneven pieces, one each.
  constexpr uint32_t kTotal = 60;
  const std::vector<std::vector<uint32_t>> splits = {{kTotal}, {7, 1, 13, 2, 30, 7}, std::vector<uint32_t>(kTotal, 1)};
  const std::vector<uint8_t> all = Records(0, kTotal);
  int folders = 0;
  // Stores the records as split says, one AddEvents per piece or one
  // AddEvent per record; the ids, and the folder's files once closed.
  auto fill = [&](const Case& c, const std::vector<uint32_t>& split, bool batched, std::vector<uint64_t>* ids,
                  std::map<std::string, std::string>* files) {
    const std::string folder = (dir_.path() / std::to_string(folders++)).string();
    iLogvane* api = OpenWithLimits(folder, c.limits);
    ASSERT_NE(api, nullptr);
    ids->assign(kTotal, 0);
    uint32_t at = 0;
    for (size_t call = 0; call < split.size(); ++call) {
      const uint32_t n = split[call];
      if (batched) {
        uint32_t added = 0;
        ASSERT_EQ(
            Impl(api)->AddEvents(kDb, all.data() + size_t(at) * kRecordSize, kRecordSize, n, ids->data() + at, &added),
            0);
        ASSERT_EQ(added, n);
      } else {
        for (uint32_t i = at; i < at + n; ++i) {
          ASSERT_EQ(api->AddEvent(kDb, all.data() + size_t(i) * kRecordSize, kRecordSize, &(*ids)[i]), 0);
        }
      }
      if (c.objects && call % 2 == 0) {
        uint64_t object = 0;
        const std::u16string name = u"object " + std::u16string(1, char16_t(u'a' + call % 26));
        ASSERT_EQ(api->FindObject(kDb, 40, name.data(), -2, 1, 0, 0, 0, &object), 0);
      }
      at += n;
    }
    ASSERT_EQ(services_.back()->Close(), 0);
    *files = Snapshot(folder);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& split : splits) {
      SCOPED_TRACE(std::to_string(split.size()) + " calls");
      std::vector<uint64_t> singleIds, batchIds;
      std::map<std::string, std::string> single, batch;
      fill(c, split, false, &singleIds, &single);
      fill(c, split, true, &batchIds, &batch);
      if (HasFatalFailure()) return;
      EXPECT_EQ(batchIds, singleIds);
      ASSERT_FALSE(single.empty());
      for (const auto& [name, bytes] : single) {
        auto it = batch.find(name);
        if (it == batch.end()) {
          ADD_FAILURE() << name << " missing after the batches";
          continue;
        }
        EXPECT_TRUE(it->second == bytes) << name << " differs";
      }
      for (const auto& [name, bytes] : batch)
        EXPECT_TRUE(single.count(name) != 0) << name << " made by the batches only";
    }
    services_.clear();
  }
}

// The service budget drops one segment after every append that finds it
// reached: a batch drops as many, after the same records. Database 3 holds
// aged one-record segments to give; database 5 takes the records.
TEST_F(AddEventsTest, TheBudgetDropsAfterTheSameRecordsAsSingleAppends) {
  constexpr uint32_t kGiver = 3;
  constexpr uint32_t kTotal = 60;
  const std::vector<uint8_t> all = Records(0, kTotal);
  int folders = 0;
  auto fill = [&](bool batched, std::vector<uint64_t>* ids, std::map<std::string, std::string>* files) {
    const std::string folder = (dir_.path() / std::to_string(folders++)).string();
    iLogvane* api = OpenWithLimits(folder, {});
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->OpenFixedDatabase(kGiver, kRecordSize), 0);
    ASSERT_EQ(api->SetDatabaseLimit(kGiver, LIMIT_SEGMENT_EVENTS, 1, 0), 0);
    const std::vector<uint8_t> give = Records(500, 12);
    for (uint32_t i = 0; i < 12; ++i)
      ASSERT_EQ(api->AddEvent(kGiver, give.data() + size_t(i) * kRecordSize, kRecordSize, nullptr), 0);
    {
      // Ages are whole seconds of the clock: age every segment of the giver,
      // or none would qualify within a test.
      lgv::cEventDatabase* db = Impl(api)->FixedDatabase(kGiver);
      lgv::cLockGuard guard(db->lock);
      const uint64_t aged = db->helper->GetTimeUtc() - 100 * 10000000ull;
      for (lgv::SegmentEntry& e : db->segments) e.segment->creationTime = aged;
    }
    // Reached after the 11th record, and again every dozen or so after each drop.
    const uint64_t budget = Impl(api)->ServiceBytes() + 10 * kRecordSize + 1;
    ASSERT_EQ(api->SetDatabaseLimit(ALL_DATABASES, LIMIT_SERVICE_BYTES, uint32_t(budget), uint32_t(budget >> 32)), 0);
    ids->assign(kTotal, 0);
    if (batched) {
      uint32_t added = 0;
      ASSERT_EQ(Impl(api)->AddEvents(kDb, all.data(), kRecordSize, kTotal, ids->data(), &added), 0);
      ASSERT_EQ(added, kTotal);
    } else {
      for (uint32_t i = 0; i < kTotal; ++i) {
        ASSERT_EQ(api->AddEvent(kDb, all.data() + size_t(i) * kRecordSize, kRecordSize, &(*ids)[i]), 0);
      }
    }
    uint32_t left = 0;
    ASSERT_EQ(api->GetDatabaseStats(kGiver, &left, nullptr, nullptr), 0);
    EXPECT_LT(left, 12u - 2) << "the budget should have dropped several segments";
    ASSERT_EQ(services_.back()->Close(), 0);
    *files = Snapshot(folder);
  };
  std::vector<uint64_t> singleIds, batchIds;
  std::map<std::string, std::string> single, batch;
  fill(false, &singleIds, &single);
  fill(true, &batchIds, &batch);
  if (HasFatalFailure()) return;
  EXPECT_EQ(batchIds, singleIds);
  EXPECT_TRUE(batch == single) << "the folders differ after the budget's drops";
}

TEST_F(AddEventsTest, ARunOfOneSegmentIsOneWrite) {
  iLogvane* api = OpenWithLimits(dir_.str(), {});
  ASSERT_NE(api, nullptr);
  const std::vector<uint8_t> records = Records(0, 1000);
  uint64_t first = 0;
  ASSERT_EQ(api->AddEvent(kDb, records.data(), kRecordSize, &first), 0);  // opens the current segment
  // Count the file calls of the host alone (none fails).
  tessel::host::FaultPlan counting;
  counting.scope = tessel::host::FaultPlan::FILE_IO;
  tessel::host::SetFaultPlan(counting);
  uint32_t added = 0;
  const tResult r = Impl(api)->AddEvents(kDb, records.data(), kRecordSize, 1000, nullptr, &added);
  const uint64_t calls = tessel::host::HostCallCount();
  tessel::host::ClearFaultPlan();
  ASSERT_EQ(r, 0);
  EXPECT_EQ(added, 1000u);
  // The size (from the kept size, no system call) and one write.
  EXPECT_EQ(calls, 2u);
}

TEST_F(AddEventsTest, RefusesWhatAddEventRefusesAndStoresNothing) {
  iLogvane* api = OpenWithLimits(dir_.str(), {});
  ASSERT_NE(api, nullptr);
  // A read-only service beside it, on a folder another service made.
  const std::string roFolder = (dir_.path() / "other").string();
  ASSERT_NE(Open(roFolder), nullptr);
  ASSERT_EQ(services_.back()->Close(), 0);
  iLogvane* readOnly = Open(roFolder, true);
  ASSERT_NE(readOnly, nullptr);
  const std::vector<uint8_t> records = Records(0, 3);
  struct Case {
    const char* name;
    iLogvane* api;
    uint32_t database;
    const void* records;
    uint32_t length;
    uint32_t count;
    tResult code;
  };
  const Case cases[] = {
      {"database 0", api, 0, records.data(), kRecordSize, 3, LGV_E_NOT_SUPPORTED},
      {"a dynamic index not handed out", api, 77, records.data(), kRecordSize, 3, LGV_E_INVALID_ARG},
      {"a fixed database not open", api, 9, records.data(), kRecordSize, 3, LGV_E_DB_NOT_OPEN},
      {"a length other than the record size", api, kDb, records.data(), kRecordSize - 1, 3, LGV_E_WRITE_FAILED},
      {"null records", api, kDb, nullptr, kRecordSize, 3, LGV_E_WRITE_FAILED},
      {"no record", api, kDb, records.data(), kRecordSize, 0, LGV_OK},
      {"no record and null", api, kDb, nullptr, kRecordSize, 0, LGV_OK},
      {"read-only", readOnly, 1, records.data(), kRecordSize, 3, LGV_E_PROHIBITED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t added = 99;
    uint64_t ids[3] = {};
    EXPECT_EQ(Impl(c.api)->AddEvents(c.database, c.records, c.length, c.count, ids, &added), c.code);
    EXPECT_EQ(added, 0u);
    // Neither AddEvent would have stored anything.
    uint32_t events = 1;
    EXPECT_EQ(api->GetDatabaseStats(kDb, &events, nullptr, nullptr), 0);
    EXPECT_EQ(events, 0u);
  }
}

TEST_F(AddEventsTest, AWriteCutShortKeepsTheWholeRecordsBeforeItAndTheNextAppendGoesOnThere) {
  struct Case {
    const char* name;
    bool shortTransfer;
    uint32_t stored;  // of 7 records: half of 658 bytes holds 3 whole ones
  };
  const Case cases[] = {{"half the bytes moved", true, 3}, {"the write failing", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = (dir_.path() / std::to_string(&c - cases)).string();
    iLogvane* api = OpenWithLimits(folder, {});
    ASSERT_NE(api, nullptr);
    const std::vector<uint8_t> before = Records(100, 2);
    ASSERT_EQ(Impl(api)->AddEvents(kDb, before.data(), kRecordSize, 2, nullptr, nullptr), 0);
    const std::vector<uint8_t> batch = Records(0, 7);
    tessel::host::FaultPlan plan;
    plan.scope = tessel::host::FaultPlan::FILE_IO;
    plan.failAt = 2;  // the size, then the write
    plan.shortTransfer = c.shortTransfer;
    tessel::host::SetFaultPlan(plan);
    uint32_t added = 99;
    std::vector<uint64_t> ids(7, 0);
    const tResult r = Impl(api)->AddEvents(kDb, batch.data(), kRecordSize, 7, ids.data(), &added);
    tessel::host::ClearFaultPlan();
    EXPECT_EQ(r, LGV_E_WRITE_FAILED);
    EXPECT_EQ(added, c.stored);
    for (uint32_t i = 0; i < added; ++i) EXPECT_EQ(IdLow(ids[i]), 2 + i);
    const std::vector<uint8_t> after = Records(200, 1);
    uint64_t id = 0;
    ASSERT_EQ(api->AddEvent(kDb, after.data(), kRecordSize, &id), 0);
    EXPECT_EQ(IdLow(id), 2 + c.stored);
    std::vector<uint8_t> expected = before;
    Append(&expected, batch, size_t(c.stored) * kRecordSize);
    Append(&expected, after, after.size());
    EXPECT_EQ(ReadAll(api, kDb, 20), expected);
    // And so after a reopen.
    services_.back()->Close();
    iLogvane* again = OpenWithLimits(folder, {});
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ReadAll(again, kDb, 20), expected);
    services_.clear();
  }
}

// A child appends one large batch (after a few single records) and is
// killed while the batch is being written; what the folder holds after is
// the records before it and a first part of the batch, whole, and appends
// go on right after that part.
class AddEventsKillTest : public AddEventsTest {
 protected:
  static constexpr uint32_t kBefore = 5;
  static constexpr uint32_t kBatch = 400000;  // 37.6 MB

  // Runs the child until it is killed in the batch; false when the batch
  // ended before the kill (the kill came too late to prove anything).
  bool KillInTheBatch(const std::string& folder, uint64_t segmentEvents) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      std::unique_ptr<Host> host;
      std::unique_ptr<Service> svc;
      if (Failed(Host::Open(LinkedPlugin(), &host)) || Failed(host->CreateService(&svc, true)) ||
          Failed(svc->SetReportFolder(folder)) || Failed(svc->Initialize()))
        ::_exit(2);
      iLogvane* api = svc->api();
      if (Failed(api->OpenFixedDatabase(kDb, kRecordSize))) ::_exit(2);
      if (segmentEvents != 0 && Failed(api->SetDatabaseLimit(kDb, LIMIT_SEGMENT_EVENTS, uint32_t(segmentEvents), 0)))
        ::_exit(2);
      const std::vector<uint8_t> before = Records(1000000, kBefore);
      if (Failed(svc->batch()->AddEvents(kDb, before.data(), kRecordSize, kBefore, nullptr, nullptr))) ::_exit(2);
      const std::vector<uint8_t> batch = Records(0, kBatch);
      if (::write(pipeFds[1], "B", 1) != 1) ::_exit(2);
      const tResult r = svc->batch()->AddEvents(kDb, batch.data(), kRecordSize, kBatch, nullptr, nullptr);
      if (::write(pipeFds[1], Failed(r) ? "F" : "D", 1) != 1) ::_exit(2);
      ::pause();
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    char c = 0;
    bool inBatch = ::read(pipeFds[0], &c, 1) == 1 && c == 'B';
    if (inBatch) {
      // The batch's writes are under way once the newest events.dat grew
      // past the records before it; a kill then falls inside it.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      const std::string events = folder + "/05/00000001_events.dat";
      while (std::chrono::steady_clock::now() < deadline) {
        struct stat st {};
        if (::stat(events.c_str(), &st) == 0 && uint64_t(st.st_size) > 12 + (kBefore + 1000) * kRecordSize) break;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The batch was still running when the child died: it said nothing after B.
    const bool ended = ::read(pipeFds[0], &c, 1) == 1;
    ::close(pipeFds[0]);
    return inBatch && !ended;
  }
};

TEST_F(AddEventsKillTest, AKillInTheMiddleLeavesAFirstPartStoredWhole) {
  for (uint64_t segmentEvents : {uint64_t(0), uint64_t(150000)}) {
    SCOPED_TRACE("segment events " + std::to_string(segmentEvents));
    bool killed = false;
    std::string folder;
    for (int attempt = 0; attempt < 5 && !killed; ++attempt) {
      folder = (dir_.path() / ("kill-" + std::to_string(segmentEvents) + "-" + std::to_string(attempt))).string();
      killed = KillInTheBatch(folder, segmentEvents);
    }
    ASSERT_TRUE(killed) << "no kill fell inside the batch in 5 attempts";
    iLogvane* api = OpenWithLimits(folder, {});
    ASSERT_NE(api, nullptr);
    const std::vector<uint8_t> held = ReadAll(api, kDb, kBefore + kBatch + 1);
    ASSERT_GE(held.size(), size_t(kBefore) * kRecordSize);
    const uint32_t stored = uint32_t(held.size() / kRecordSize) - kBefore;
    EXPECT_LT(stored, kBatch);
    std::vector<uint8_t> expected = Records(1000000, kBefore);
    Append(&expected, Records(0, stored), size_t(stored) * kRecordSize);
    EXPECT_TRUE(held == expected) << "the folder holds other than the records before and a first part of the batch";
    // The next append goes on right after the part, over any record cut in two.
    const std::vector<uint8_t> next = Records(7777, 1);
    ASSERT_EQ(api->AddEvent(kDb, next.data(), kRecordSize, nullptr), 0);
    Append(&expected, next, next.size());
    EXPECT_TRUE(ReadAll(api, kDb, kBefore + kBatch + 2) == expected);
    services_.clear();
  }
}

}  // namespace
}  // namespace lgvtest
