/*
 * Drives the engine through its service API to make a report folder on disk, then holds that
 * folder in memory as relative path and bytes. Build opens a service on a scratch folder, lets
 * Populate fill it through cBuilder, closes it and only then reads the files back. cBuilder notes
 * the events and objects the engine accepted, so the ids in a ReportTemplate belong to the files
 * beside them. Template keeps one result per variant for the life of the process.
 */
#include "report_template.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>

#include "scratch_folder.h"

namespace lgvfuzz {
namespace {

using logvane::IdHigh;
using logvane::IdLow;

// Byte i is seed * 31 + i, cut to 8 bits: seed 2 gives 62, 63, 64 and so on. The same size and
// seed therefore repeat the same bytes, and small differing seeds differ from the first byte on.
std::vector<uint8_t> Record(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> r(size);
  for (uint32_t i = 0; i < size; ++i) r[i] = static_cast<uint8_t>(seed * 31 + i);
  return r;
}

// Keys are relative to root, such as "05/segments.dat", the form in which the fuzz targets name
// their places.
std::map<std::string, std::string> ReadTree(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[std::filesystem::relative(it->path(), root, ec).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

// A failed step of the build, named on stderr: a template that cannot be
// made stops every target, and the reason must be plain.
bool Check(const char* what, logvane::tResult r) {
  if (logvane::Succeeded(r)) return true;
  std::fprintf(stderr, "lgvfuzz: making the template: %s failed with %08X\n", what, static_cast<unsigned>(r));
  return false;
}

// Borrows both pointers, which must outlive it. Objects and events are noted in out only after
// their calls succeeded; property values are not noted at all.
class cBuilder {
 public:
  cBuilder(logvane::iLogvane* api, ReportTemplate* out) : api_(api), out_(out) {}

  bool Object(uint32_t database, uint32_t type, const std::u16string& name, uint64_t* id = nullptr) {
    uint64_t made = 0;
    if (!Check("FindObjectByPath", api_->FindObjectByPath(database, type, name.c_str(), -2, 1, 0, &made))) return false;
    // 32768 characters, passed as 65536 because the size is given in bytes. The length comes back
    // in bytes too and is halved below: 20 means 10 characters.
    std::vector<char16_t> full(1u << 15);
    uint32_t length = 0;
    if (!Check("GetObjectName", api_->GetObjectName(IdLow(made), IdHigh(made), full.data(),
                                                    static_cast<uint32_t>(full.size() * 2), &length, 0, nullptr))) {
      return false;
    }
    out_->objects.push_back({database, type, name, made, std::u16string(full.data(), length / 2)});
    if (id != nullptr) *id = made;
    return true;
  }
  bool Property(uint64_t id, uint32_t key, uint32_t length, uint32_t seed) {
    const std::vector<uint8_t> value = Record(length, seed);
    return Check("SetObjectProperty", api_->SetObjectProperty(IdLow(id), IdHigh(id), value.data(), length, key));
  }
  bool Event(uint32_t database, uint32_t size, uint32_t seed) {
    const std::vector<uint8_t> r = Record(size, seed);
    uint64_t id = 0;
    if (!Check("AddEvent", api_->AddEvent(database, r.data(), size, &id))) return false;
    out_->events.push_back({id, r});
    return true;
  }

 private:
  logvane::iLogvane* api_;
  ReportTemplate* out_;
};

// Opens the databases in both variants; the fresh one stops there, with no limit set and nothing
// stored. The first failed step ends the build.
bool Populate(logvane::iLogvane* api, bool fresh, ReportTemplate* out) {
  uint32_t dynamic = 0;
  if (!Check("OpenFixedDatabase", api->OpenFixedDatabase(kSegmentedDatabase, kSegmentedRecordSize)) ||
      !Check("OpenNamedDatabase", api->OpenNamedDatabase(kDynamicName, kDynamicRecordSize, &dynamic))) {
    return false;
  }
  if (fresh) return true;
  // Must come before the first event, or the segments would not rotate after four.
  if (!Check("SetDatabaseLimit",
             api->SetDatabaseLimit(kSegmentedDatabase, logvane::LIMIT_SEGMENT_EVENTS, kEventsPerSegment, 0))) {
    return false;
  }
  cBuilder b(api, out);
  // Global names: paths that share parents, a UNC name, and enough names
  // under one folder that the index grows below its root.
  uint64_t file = 0;
  if (!b.Object(kGlobalDatabase, 1, u"C:\\dir\\file.txt", &file)) return false;
  if (!b.Object(kGlobalDatabase, 1, u"C:\\dir\\other.bin")) return false;
  if (!b.Object(kGlobalDatabase, 1, u"\\\\server\\share\\x.log")) return false;
  for (uint32_t i = 0; i < 60; ++i) {
    std::u16string name = u"C:\\many\\n";
    for (char c : std::to_string(i)) name += static_cast<char16_t>(c);
    if (!b.Object(kGlobalDatabase, 1, name)) return false;
  }
  if (!b.Property(file, kPropertyKeys[0], 4, 1) || !b.Property(file, kPropertyKeys[1], 513, 2) ||
      !b.Property(file, kPropertyKeys[2], 8, 3) || !b.Property(file, kPropertyKeys[2], 40, 4)) {
    return false;
  }
  // Database 5: three segments (4, 4 and 3 events), objects in each.
  for (uint32_t i = 0; i < 11; ++i) {
    if (!b.Event(kSegmentedDatabase, kSegmentedRecordSize, i)) return false;
    // True for i = 0, 4 and 8, the first event of each segment. The event is appended first, so
    // the objects land in the segment it belongs to. Their names end in a, e and i, while
    // "caller-defined" repeats in each.
    if (i % kEventsPerSegment == 0) {
      std::u16string name = u"D:\\seg\\obj";
      name += static_cast<char16_t>(u'a' + i);
      uint64_t id = 0;
      if (!b.Object(kSegmentedDatabase, 1, name, &id)) return false;
      if (!b.Property(id, kPropertyKeys[0], 16, i) || !b.Property(id, kPropertyKeys[1], 600, i)) return false;
      if (!b.Object(kSegmentedDatabase, 7, u"caller-defined")) return false;
    }
  }
  // The dynamic database: one segment.
  for (uint32_t i = 0; i < 3; ++i) {
    if (!b.Event(dynamic, kDynamicRecordSize, 200 + i)) return false;
  }
  uint64_t id = 0;
  if (!b.Object(dynamic, 1, u"E:\\dyn\\one", &id) || !b.Property(id, kPropertyKeys[0], 12, 9)) return false;
  return true;
}

// Every early return leaves ok false, which callers must check before using the files.
ReportTemplate Build(bool fresh) {
  ReportTemplate t;
  logvane::Host* host = FuzzHost();
  if (host == nullptr) return t;
  cScratchFolder folder;
  if (folder.path().empty()) return t;
  {
    // This scope destroys the service before the files are read, while the folder, declared
    // outside, outlives it.
    std::unique_ptr<logvane::Service> svc;
    if (!Check("CreateService", host->CreateService(&svc, true))) return t;
    if (!Check("SetReportFolder", svc->SetReportFolder(folder.str())) || !Check("Initialize", svc->Initialize())) {
      return t;
    }
    const bool populated = Populate(svc->api(), fresh, &t);
    // Close runs even when Populate failed, since it stands first in the condition.
    if (!Check("Close", svc->Close()) || !populated) return t;
  }
  t.files = ReadTree(folder.path());
  t.ok = !t.files.empty();
  return t;
}

}  // namespace

// Opened once: a failure is remembered as null and not retried. The host stays owned here, so
// callers must not delete it.
logvane::Host* FuzzHost() {
  static std::once_flag once;
  static std::unique_ptr<logvane::Host> host;
  std::call_once(once, [] {
    if (logvane::Failed(logvane::Host::Open(logvane::LinkedPlugin(), &host))) host.reset();
  });
  return host.get();
}

// Separate flags let each variant be built only when asked for. A failed build is kept as well,
// with ok false.
const ReportTemplate& Template(bool fresh) {
  static std::once_flag onceFull, onceFresh;
  static ReportTemplate full, empty;
  if (fresh) {
    std::call_once(onceFresh, [] { empty = Build(true); });
    return empty;
  }
  std::call_once(onceFull, [] { full = Build(false); });
  return full;
}

}  // namespace lgvfuzz
