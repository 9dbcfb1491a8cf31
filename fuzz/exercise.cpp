#include "exercise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_set>
#include <vector>

#include "report_template.h"

namespace lgvfuzz {
namespace {

using logvane::Failed;
using logvane::IdHigh;
using logvane::IdLow;
using logvane::MakeId;
using logvane::Succeeded;
using logvane::tResult;

// Bounds that keep one input's work small whatever the files claim.
constexpr uint32_t kEventBatch = 64;
constexpr uint32_t kEventBufferBytes = 1u << 20;
constexpr uint64_t kMaxEvents = 20000;
constexpr uint32_t kMaxWalk = 20000;
constexpr uint32_t kMaxGlobalRecords = 4096;
constexpr uint32_t kFullGlobalReads = 12;
constexpr uint32_t kNameBytes = 1u << 17;  // a stored name is at most 65535 bytes, a full name a few of them
constexpr uint32_t kPropertyBytes = 1u << 16;

[[noreturn]] void Breach(const char* what, uint64_t id, tResult r) {
  std::fprintf(stderr, "lgvfuzz: %s (id %016llX, result %08X)\n", what, static_cast<unsigned long long>(id),
               static_cast<unsigned>(r));
  std::abort();
}

// Whether the item with this id (event or object) lived in the replaced
// file: the files of segment N of a database hold that segment's events and
// its dictionary's objects; the global files hold the global objects;
// segments.dat holds neither.
bool LivedIn(const std::string& place, uint64_t id, uint32_t dynamicIndex) {
  const uint32_t database = logvane::IdDatabase(IdHigh(id));
  const uint32_t local = logvane::IdLocalHigh(IdHigh(id));
  if (place.compare(0, 2, "g_") == 0) return local == 0;
  const size_t slash = place.find('/');
  if (slash == std::string::npos || place.size() < slash + 10 || place[slash + 9] != '_') return false;
  const std::string folder = place.substr(0, slash);
  const uint32_t owner = folder == "05" ? kSegmentedDatabase : dynamicIndex;
  const uint32_t segment = static_cast<uint32_t>(std::strtoul(place.substr(slash + 1, 8).c_str(), nullptr, 16));
  return database == owner && local == segment;
}

class cExercise {
 public:
  // segmentedSize, dynamicSize: the record sizes to open databases 5 and
  // the dynamic one with.
  // intact: the replaced file, when the intact check applies; else null.
  cExercise(logvane::iLogvane* api, logvane::iLogvaneBatch* batch, bool readOnly, uint32_t segmentedSize,
            uint32_t dynamicSize, const Damage* intact)
      : api_(api),
        batch_(batch),
        readOnly_(readOnly),
        segmentedSize_(segmentedSize),
        dynamicSize_(dynamicSize),
        intact_(intact),
        name_(kNameBytes / 2) {}

  void Run() {
    bool opened[3] = {};
    // Initialize opened database 0: a second open answers "already done".
    const tResult global = api_->OpenFixedDatabase(kGlobalDatabase, kGlobalRecordSize);
    opened[0] = Succeeded(global) || global == logvane::LGV_E_ALREADY_DONE;
    opened[1] = Succeeded(api_->OpenFixedDatabase(kSegmentedDatabase, segmentedSize_));
    opened[2] = Succeeded(api_->OpenNamedDatabase(kDynamicName, dynamicSize_, &dynamic_));
    const uint32_t databases[3] = {kGlobalDatabase, kSegmentedDatabase, dynamic_};
    const uint32_t sizes[3] = {kGlobalRecordSize, segmentedSize_, dynamicSize_};
    for (int i = 0; i < 3; ++i) {
      if (!opened[i]) continue;
      uint32_t events = 0;
      uint64_t bytes = 0, oldest = 0;
      (void)api_->GetDatabaseStats(databases[i], &events, &bytes, &oldest);
      ReadEvents(databases[i], sizes[i]);
      Walk(databases[i]);
    }
    (void)api_->GetDatabaseStats(logvane::ALL_DATABASES, nullptr, nullptr, nullptr);
    for (const NamedObject& o : Template().objects) {
      const bool fixed = o.database == kGlobalDatabase || o.database == kSegmentedDatabase;
      const uint32_t database = fixed ? o.database : dynamic_;
      uint64_t id = 0;
      (void)api_->FindObjectByPath(database, o.type, o.name.c_str(), -2, 0, 0, &id);
    }
    CheckIntact();
    // The global dictionary by record number, past its end too; the first
    // records (the startup objects and the template's first paths, with
    // the properties) in full, the many others by name.
    uint32_t misses = 0;
    for (uint32_t n = 1; n <= kMaxGlobalRecords && misses < 4; ++n) {
      misses = ReadObject(MakeId(n, 0), n <= kFullGlobalReads) ? 0 : misses + 1;
    }
    if (readOnly_) return;
    if (opened[1]) Write(kSegmentedDatabase, segmentedSize_);
    if (opened[0]) Write(kGlobalDatabase, kGlobalRecordSize);
    if (opened[2]) Write(dynamic_, dynamicSize_);
    CheckIntact();
  }

 private:
  void ReadEvents(uint32_t database, uint32_t recordSize) {
    if (recordSize == 0) return;
    // A header may claim records of any size: the buffer stays small, and
    // a record larger than it is asked for all the same (the engine must
    // deliver nothing rather than write past the buffer).
    const uint32_t batch = std::max<uint32_t>(1, std::min<uint32_t>(kEventBatch, kEventBufferBytes / recordSize));
    std::vector<uint8_t> buffer(std::min<uint64_t>(uint64_t(recordSize) * batch, kEventBufferBytes));
    const uint32_t bufferSize = static_cast<uint32_t>(buffer.size());
    for (uint64_t ordinal = 0; ordinal < kMaxEvents;) {
      uint32_t count = 0;
      tResult r = api_->GetEvents(database, static_cast<uint32_t>(ordinal), 0, buffer.data(), bufferSize, batch, &count,
                                  nullptr);
      if (Failed(r) || count == 0) break;
      ordinal += count;
    }
    // The newest records, counted back from the end.
    uint32_t count = 0;
    (void)api_->GetEvents(database, static_cast<uint32_t>(-int32_t(batch)), 0xFFFFFFFFu, buffer.data(), bufferSize,
                          batch, &count, nullptr);
  }

  void Walk(uint32_t database) {
    uint64_t id = 0;
    std::unordered_set<uint64_t> seen;
    tResult r = api_->GetFirstObjectId(database, &id);
    for (uint32_t steps = 0; Succeeded(r) && steps < kMaxWalk && seen.insert(id).second; ++steps) {
      (void)ReadObject(id, true);
      r = api_->GetNextObjectId(IdLow(id), IdHigh(id), &id);
    }
  }

  // Reads the full name and type and, when full, the shapes of the name
  // query and the properties; false when the object is not there.
  bool ReadObject(uint64_t id, bool full) {
    uint32_t length = 0, type = 0;
    tResult r = api_->GetObjectName(IdLow(id), IdHigh(id), name_.data(), kNameBytes, &length, 0, &type);
    if (!full) return Succeeded(r);
    // Only the type, and the full name cut to a small buffer.
    (void)api_->GetObjectName(IdLow(id), IdHigh(id), nullptr, 0, &length, 0, &type);
    (void)api_->GetObjectName(IdLow(id), IdHigh(id), name_.data(), 6, &length, 1, nullptr);
    for (uint32_t key : kPropertyKeys) {
      (void)api_->GetObjectProperty(IdLow(id), IdHigh(id), property_.data(), kPropertyBytes, &length, key);
      (void)api_->GetObjectProperty(IdLow(id), IdHigh(id), nullptr, 0, &length, key);
    }
    return Succeeded(r);
  }

  void CheckIntact() {
    if (intact_ == nullptr) return;
    const ReportTemplate& t = Template();
    for (const StoredEvent& e : t.events) {
      if (LivedIn(intact_->place, e.id, dynamic_)) continue;
      std::vector<uint8_t> back(e.bytes.size());
      uint32_t count = 0;
      const tResult r = api_->GetEvents(0, IdLow(e.id), IdHigh(e.id), back.data(), static_cast<uint32_t>(back.size()),
                                        1, &count, nullptr);
      if (r != logvane::LGV_OK || count != 1 || back != e.bytes) Breach("an intact event does not read back", e.id, r);
    }
    for (const NamedObject& o : t.objects) {
      if (LivedIn(intact_->place, o.id, dynamic_)) continue;
      tResult r = 0;
      if (NameOf(o.id, &r) != o.fullName) Breach("an intact object does not read back with its name", o.id, r);
    }
  }

  std::u16string NameOf(uint64_t id, tResult* r) {
    uint32_t length = 0;
    *r = api_->GetObjectName(IdLow(id), IdHigh(id), name_.data(), kNameBytes, &length, 0, nullptr);
    if (Failed(*r)) return {};
    return std::u16string(name_.data(), length / 2);
  }

  // A writer's first steps after the open: what it is told succeeded must
  // read back.
  void Write(uint32_t database, uint32_t recordSize) {
    std::vector<uint8_t> record(recordSize);
    for (uint32_t i = 0; i < recordSize; ++i) record[i] = static_cast<uint8_t>(0xA5 ^ i);
    uint64_t event = 0;
    if (Succeeded(api_->AddEvent(database, record.data(), recordSize, &event))) {
      std::vector<uint8_t> back(recordSize);
      uint32_t count = 0;
      tResult r = api_->GetEvents(database, IdLow(event), IdHigh(event), back.data(), recordSize, 1, &count, nullptr);
      if (r != logvane::LGV_OK || count != 1 || back != record) Breach("an added event does not read back", event, r);
    }
    // Three more in one call: every one it says it stored reads back.
    std::vector<uint8_t> three(size_t(3) * recordSize);
    for (size_t i = 0; i < three.size(); ++i) three[i] = static_cast<uint8_t>(0x5A ^ i);
    uint64_t ids[3] = {};
    uint32_t added = 0;
    if (batch_ != nullptr) (void)batch_->AddEvents(database, three.data(), recordSize, 3, ids, &added);
    for (uint32_t k = 0; k < added && k < 3; ++k) {
      std::vector<uint8_t> back(recordSize);
      uint32_t count = 0;
      tResult r = api_->GetEvents(database, IdLow(ids[k]), IdHigh(ids[k]), back.data(), recordSize, 1, &count, nullptr);
      if (r != logvane::LGV_OK || count != 1 ||
          std::memcmp(back.data(), three.data() + size_t(k) * recordSize, recordSize) != 0) {
        Breach("a record AddEvents stored does not read back", ids[k], r);
      }
    }
    const std::u16string name = u"F:\\fuzz\\new.txt";
    uint64_t object = 0;
    if (Succeeded(api_->FindObjectByPath(database, 1, name.c_str(), -2, 1, 0, &object)) && object != 0) {
      tResult r = 0;
      if (NameOf(object, &r) != name) Breach("a created object does not read back with its name", object, r);
      const uint8_t value[] = {1, 2, 3, 4, 5, 6, 7};
      if (Succeeded(api_->SetObjectProperty(IdLow(object), IdHigh(object), value, sizeof value, 77))) {
        uint32_t length = 0;
        r = api_->GetObjectProperty(IdLow(object), IdHigh(object), property_.data(), kPropertyBytes, &length, 77);
        if (Failed(r) || length != sizeof value || std::memcmp(property_.data(), value, sizeof value) != 0) {
          Breach("a stored property does not read back", object, r);
        }
      }
    }
  }

  logvane::iLogvane* api_;
  logvane::iLogvaneBatch* batch_;  // null for a plug-in without the batch face
  bool readOnly_;
  uint32_t segmentedSize_, dynamicSize_;
  const Damage* intact_;
  uint32_t dynamic_ = 0;
  std::vector<char16_t> name_;
  std::vector<uint8_t> property_ = std::vector<uint8_t>(kPropertyBytes);
};

// The record size a database's segments.dat gives, or 0 when it cannot be
// read or gives none.
uint32_t HeaderRecordSize(const std::string& file) {
  uint8_t header[12] = {};
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return 0;
  const size_t n = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (n != sizeof header) return 0;
  return uint32_t(header[8]) | uint32_t(header[9]) << 8 | uint32_t(header[10]) << 16 | uint32_t(header[11]) << 24;
}

void ExerciseFolder(const std::string& folder, bool readOnly, uint32_t segmentedSize, uint32_t dynamicSize,
                    const Damage* intact) {
  logvane::Host* host = FuzzHost();
  if (host == nullptr) return;
  std::unique_ptr<logvane::Service> svc;
  if (Failed(host->CreateService(&svc, true))) return;
  if (Failed(svc->SetReportFolder(folder))) return;
  if (readOnly) {
    uint32_t on = 1;
    tessel::PropTransfer t{};
    t.position = reinterpret_cast<uint8_t*>(&on);
    t.bufferSize = sizeof on;
    t.request = tessel::PROP_REQ_SET;
    if (Failed(svc->SetProperty(logvane::PROP_READ_ONLY, &t))) return;
  }
  if (Succeeded(svc->Initialize())) {
    cExercise(svc->api(), svc->batch(), readOnly, segmentedSize, dynamicSize, intact).Run();
    (void)svc->Flush();
  }
  (void)svc->Close();
}

// Every file under root with its bytes; folders as "name/".
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = std::filesystem::relative(it->path(), root, ec).string();
    if (it->is_directory(ec)) {
      files[rel + "/"];
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    files[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

void CheckUnchanged(const std::map<std::string, std::string>& before, const std::string& folder) {
  const std::map<std::string, std::string> after = Snapshot(folder);
  if (after == before) return;
  for (const auto& [path, bytes] : before) {
    auto it = after.find(path);
    if (it == after.end() || it->second != bytes) {
      std::fprintf(stderr, "lgvfuzz: a read-only pass %s %s\n", it == after.end() ? "removed" : "changed",
                   path.c_str());
      std::abort();
    }
  }
  for (const auto& [path, bytes] : after) {
    if (before.count(path) == 0) {
      std::fprintf(stderr, "lgvfuzz: a read-only pass made %s\n", path.c_str());
      std::abort();
    }
  }
}

}  // namespace

bool IntactCheckOn() {
  static const bool on = [] {
    const char* v = std::getenv("LOGVANE_FUZZ_INTACT");
    return v != nullptr && std::strcmp(v, "1") == 0;
  }();
  return on;
}

void ExerciseFolder(const std::string& folder, const Damage& damage) {
  const Damage* intact = IntactCheckOn() && damage.damaged ? &damage : nullptr;
  const std::map<std::string, std::string> before = Snapshot(folder);
  ExerciseFolder(folder, true, kSegmentedRecordSize, kDynamicRecordSize, intact);
  // Read-only once more with the record sizes the headers give, as a reader
  // that does not know them opens a database: a header's size is taken at
  // its word.
  const uint32_t segmented = HeaderRecordSize(folder + "/05/segments.dat");
  const uint32_t dynamic = HeaderRecordSize(folder + "/fuzzdyn/segments.dat");
  if ((segmented != 0 && segmented != kSegmentedRecordSize) || (dynamic != 0 && dynamic != kDynamicRecordSize)) {
    ExerciseFolder(folder, true, segmented != 0 ? segmented : kSegmentedRecordSize,
                   dynamic != 0 ? dynamic : kDynamicRecordSize, nullptr);
  }
  CheckUnchanged(before, folder);
  ExerciseFolder(folder, false, kSegmentedRecordSize, kDynamicRecordSize, intact);
}

}  // namespace lgvfuzz
