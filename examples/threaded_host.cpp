// Several threads recording into one service object: every iLogvane method
// may be called from any thread at once, and the appends of one thread
// keep their order.
//
//   threaded_host [REPORT_FOLDER] [THREADS] [EVENTS_PER_THREAD]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logvane/embed.h"

namespace {

struct Record {
  uint32_t thread;
  uint32_t sequence;
  uint64_t object;  // the id of this thread's object
};

int Fail(const char* what, logvane::tResult r) {
  std::fprintf(stderr, "threaded_host: %s: 0x%08X %s\n", what, static_cast<uint32_t>(r), logvane::ResultName(r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "logvane-example-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return Fail("no folder", logvane::LGV_E_UNEXPECTED);
    folder = tmpl + "/report";
  }
  const uint32_t threads = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 4;
  const uint32_t perThread = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 2000;
  if (threads == 0 || threads > 64) return Fail("THREADS is 1..64", logvane::LGV_E_INVALID_ARG);

  std::unique_ptr<logvane::Host> host;
  std::string why;
  logvane::tResult r = logvane::Host::Open(logvane::LinkedPlugin(), &host, &why);
  if (logvane::Failed(r)) return Fail(why.c_str(), r);
  std::unique_ptr<logvane::Service> service;
  if (logvane::Failed(r = host->CreateService(&service))) return Fail("CreateService", r);
  if (logvane::Failed(r = service->SetReportFolder(folder))) return Fail("SetReportFolder", r);
  if (logvane::Failed(r = service->Initialize())) return Fail("Initialize", r);
  logvane::iLogvane* db = service->api();
  if (logvane::Failed(r = db->OpenFixedDatabase(7, sizeof(Record)))) return Fail("OpenFixedDatabase", r);
  // Small segments, so that rotation happens while the threads append.
  (void)db->SetDatabaseLimit(7, logvane::LIMIT_SEGMENT_EVENTS, 1000, 0);

  uint32_t before = 0;
  if (logvane::Failed(r = db->GetDatabaseStats(7, &before, nullptr, nullptr))) return Fail("GetDatabaseStats", r);

  std::vector<logvane::tResult> results(threads, logvane::LGV_OK);
  std::vector<std::thread> workers;
  for (uint32_t t = 0; t < threads; ++t) {
    workers.emplace_back([db, t, perThread, &results] {
      // Each thread names its own object in the global dictionary (database 0).
      const std::u16string name = u"/examples/thread-" + std::u16string(1, char16_t(u'A' + t));
      uint64_t object = 0;
      logvane::tResult tr =
          db->FindObject(0, 1, name.data(), static_cast<int32_t>(name.size() * 2), 1, 0, 0, 0, &object);
      for (uint32_t i = 0; logvane::Succeeded(tr) && i < perThread; ++i) {
        Record rec{t, i, object};
        tr = db->AddEvent(7, &rec, sizeof rec, nullptr);
      }
      results[t] = tr;
    });
  }
  for (std::thread& w : workers) w.join();
  for (uint32_t t = 0; t < threads; ++t) {
    if (logvane::Failed(results[t])) return Fail("a recording thread", results[t]);
  }

  // Read back what this run added, oldest first, and check that each
  // thread's records are all there, in the order the thread appended them.
  std::vector<uint32_t> next(threads, 0);
  std::vector<Record> chunk(500);
  uint32_t position = before, total = 0;
  for (;;) {
    uint32_t count = 0;
    r = db->GetEvents(7, position, 0, chunk.data(), static_cast<uint32_t>(chunk.size() * sizeof(Record)),
                      static_cast<uint32_t>(chunk.size()), &count, nullptr);
    if (logvane::Failed(r)) return Fail("GetEvents", r);
    for (uint32_t k = 0; k < count; ++k) {
      const Record& rec = chunk[k];
      if (rec.thread >= threads || rec.sequence != next[rec.thread]) {
        std::fprintf(stderr, "threaded_host: record %u of thread %u out of order\n", rec.sequence, rec.thread);
        return 1;
      }
      ++next[rec.thread];
    }
    position += count;
    total += count;
    if (r == logvane::LGV_FEWER_RECORDS || count == 0) break;
  }
  if (total != threads * perThread) {
    std::fprintf(stderr, "threaded_host: read %u records, %u were added\n", total, threads * perThread);
    return 1;
  }
  std::printf("%u threads added %u events each to database 7 of %s; all read back in order\n", threads, perThread,
              folder.c_str());
  return logvane::Failed(service->Close()) ? 1 : 0;
}
