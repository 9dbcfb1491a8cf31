// The valid report folder every fuzz input is placed into.
//
// It is made once per process by the engine itself, through the service
// API, so its files are exactly what a writer leaves: a database 0 whose
// names live in the global dictionary, a fixed database 5 that has rotated
// into several segments with objects and properties in each, and a dynamic
// database. An input then replaces one of these files; every other file
// stays as the engine wrote it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "logvane/embed.h"

namespace lgvfuzz {

// Database layout of the template; the exercise opens the same databases
// with the same record sizes.
// Database 0 is opened by Initialize (1-byte records, no appends); its
// names live in the global dictionary.
inline constexpr uint32_t kGlobalDatabase = 0;
inline constexpr uint32_t kGlobalRecordSize = 1;
inline constexpr uint32_t kSegmentedDatabase = 5;
inline constexpr uint32_t kSegmentedRecordSize = 94;
inline constexpr uint32_t kEventsPerSegment = 4;
inline constexpr char16_t kDynamicName[] = u"fuzzdyn";
inline constexpr uint32_t kDynamicRecordSize = 40;
// Property keys the template sets (a small value, one past the 512-byte
// write unit, and one that is rewritten larger).
inline constexpr uint32_t kPropertyKeys[] = {1, 0x42, 0x1234};

struct NamedObject {
  uint32_t database;
  uint32_t type;
  std::u16string name;      // as FindObjectByPath takes it
  uint64_t id;              // as FindObjectByPath gave it
  std::u16string fullName;  // as GetObjectName gave it
};

struct StoredEvent {
  uint64_t id;  // as AddEvent gave it
  std::vector<uint8_t> bytes;
};

struct ReportTemplate {
  bool ok = false;
  std::map<std::string, std::string> files;  // path relative to the report folder -> bytes
  std::vector<NamedObject> objects;          // every name made through FindObjectByPath
  std::vector<StoredEvent> events;           // every event appended
};

// The process's host with the linked plug-in (made on first use), or null.
logvane::Host* FuzzHost();

// The populated template (built on first use). `fresh` is instead a folder
// whose databases were opened and left empty: the seeds of empty files.
const ReportTemplate& Template(bool fresh = false);

}  // namespace lgvfuzz
