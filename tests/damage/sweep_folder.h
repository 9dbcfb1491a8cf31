// The populated report folder that the damage sweep damages, and the list of
// every event and object written into it, with the file that owns each.
//
// The folder is built once per test program through the embedding API:
// three databases (two fixed, one dynamic) that rotate every few records,
// thousands of global objects and of segment objects, some with properties.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "logvane/embed.h"

namespace lgvdamage {

// One database of the folder: its index, folder, record size and the name
// the command line knows it by ("5", "7", "photos").
struct SweepDatabase {
  uint32_t index = 0;
  std::string folder;          // relative to the report folder
  std::string cliName;         // database argument of the command line
  std::u16string dynamicName;  // empty for a fixed database
  uint32_t recordSize = 0;
  uint32_t segmentEvents = 0;  // rotation limit used while populating
};

// Where an item lives on disk: a segment of a database, or the global
// dictionary (folder empty, segment 0).
struct Owner {
  std::string folder;
  uint32_t segment = 0;
  bool operator==(const Owner&) const = default;
};

struct SweepEvent {
  uint32_t database = 0;  // index
  uint64_t id = 0;
  std::string bytes;
  Owner owner;
};

struct SweepObject {
  uint64_t id = 0;
  uint32_t database = 0;  // 0 for global objects
  std::u16string name;
  uint32_t type = 0;
  std::map<uint32_t, std::string> properties;  // key -> value
  Owner owner;
};

struct SweepContent {
  std::vector<SweepDatabase> databases;
  std::vector<SweepEvent> events;
  std::vector<SweepObject> objects;
};

// Sizes of the folder; the sweep uses the defaults.
struct SweepShape {
  uint32_t globalObjects = 2000;
  uint32_t eventsPerDatabase = 120;
  uint32_t objectsPerEvent = 3;
};

// Populates folder (which must be empty or missing) through a service of
// host; fills *content. Returns "" on success, else what failed.
std::string BuildSweepFolder(logvane::Host* host, const std::string& folder, const SweepShape& shape,
                             SweepContent* content);

// Opens every database of content on api (fixed by index, dynamic by name):
// verification needs them open before it reads their events and objects.
// Returns the first failure, or 0.
logvane::tResult OpenSweepDatabases(logvane::iLogvane* api, const SweepContent& content);

// Property keys used on objects; none has a meaning to the engine.
inline constexpr uint32_t kPropertyKeyA = 0x00000100;
inline constexpr uint32_t kPropertyKeyB = 0x00000101;

}  // namespace lgvdamage
