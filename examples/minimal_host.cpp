// The smallest host: the plug-in linked into this program, one report
// folder, three events appended to fixed database 5 and read back.
//
//   minimal_host [REPORT_FOLDER]      (default: a new folder under $TMPDIR)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "logvane/embed.h"

namespace {

// Records are fixed-size bytes; their layout is the host's business.
struct Record {
  uint32_t tag;
  uint32_t sequence;
  char text[24];
};

int Fail(const char* what, logvane::tResult r) {
  std::fprintf(stderr, "minimal_host: %s: 0x%08X %s\n", what, static_cast<uint32_t>(r), logvane::ResultName(r));
  return 1;
}

std::string NewFolder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "logvane-example-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl + "/report";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : NewFolder();
  if (folder.empty()) return Fail("no folder", logvane::LGV_E_UNEXPECTED);

  std::unique_ptr<logvane::Host> host;
  std::string why;
  logvane::tResult r = logvane::Host::Open(logvane::LinkedPlugin(), &host, &why);
  if (logvane::Failed(r)) return Fail(why.c_str(), r);
  std::unique_ptr<logvane::Service> service;
  if (logvane::Failed(r = host->CreateService(&service))) return Fail("CreateService", r);
  if (logvane::Failed(r = service->SetReportFolder(folder))) return Fail("SetReportFolder", r);
  if (logvane::Failed(r = service->Initialize())) return Fail("Initialize", r);  // LGV_E_LOCKED: another writer

  logvane::iLogvane* db = service->api();
  // A folder used before keeps database 5's record size; OpenFixedDatabase
  // with another size would fail.
  if (logvane::Failed(r = db->OpenFixedDatabase(5, sizeof(Record)))) return Fail("OpenFixedDatabase", r);

  Record written[3] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    written[i].tag = 0x4C4F4731;
    written[i].sequence = i;
    std::snprintf(written[i].text, sizeof written[i].text, "event %u", i);
    uint64_t id = 0;
    if (logvane::Failed(r = db->AddEvent(5, &written[i], sizeof(Record), &id))) return Fail("AddEvent", r);
    // Database 5 in the top byte, the segment under it, the index below.
    std::printf("added %016llX (database %u, segment %u, index %u)\n", static_cast<unsigned long long>(id),
                logvane::IdDatabase(logvane::IdHigh(id)), logvane::IdLocalHigh(logvane::IdHigh(id)),
                logvane::IdLow(id));
  }

  // The last three records: position high word 0xFFFFFFFF counts back from
  // the end by the low word read as a negative number.
  Record back[3] = {};
  uint32_t count = 0;
  r = db->GetEvents(5, static_cast<uint32_t>(-3), 0xFFFFFFFFu, back, sizeof back, 3, &count, nullptr);
  if (logvane::Failed(r)) return Fail("GetEvents", r);
  if (count != 3 || std::memcmp(back, written, sizeof back) != 0) {
    std::fprintf(stderr, "minimal_host: read back %u records that differ from those written\n", count);
    return 1;
  }
  for (const Record& e : back) std::printf("read  %s\n", e.text);

  uint32_t events = 0;
  uint64_t bytes = 0, oldest = 0;
  if (logvane::Failed(r = db->GetDatabaseStats(5, &events, &bytes, &oldest))) return Fail("GetDatabaseStats", r);
  std::printf("database 5 of %s: %u events, %llu bytes\n", folder.c_str(), events,
              static_cast<unsigned long long>(bytes));
  return logvane::Failed(service->Close()) ? 1 : 0;
}
