// Which segments the service holds for a database, and how many records
// each, as the service itself sees them. Records carry no id when read, so
// a command that prints ids (events) or segment ranges (databases) learns
// the layout here, through the interface, rather than from the files: in an
// inspection of a folder another process writes, the files move on while
// the service keeps the list it loaded.
//
// Both answers come from GetEvents' segment position form: a read at index
// i of segment s answers 0x80000056 exactly when s is in the list and i is
// not below its record count (a segment not in the list reads as an
// ordinal instead).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "logvane/ilogvane.h"

namespace lgvcli {

class SegmentMap {
 public:
  SegmentMap(logvane::iLogvane* api, uint32_t index, uint32_t recordSize, std::string folder);

  // Finds the first and last segment, searching from the header's first id
  // up to the highest segment whose events.dat is in the folder.
  [[nodiscard]] logvane::tResult Load(uint32_t headerFirstSegment);

  bool empty() const { return first_ == 0; }
  uint32_t first() const { return first_; }
  uint32_t last() const { return last_; }

  [[nodiscard]] logvane::tResult Contains(uint32_t segment, bool* member);
  [[nodiscard]] logvane::tResult Count(uint32_t segment, uint32_t* count);

 private:
  // *beyond: segment is in the list and index is not below its count.
  [[nodiscard]] logvane::tResult Beyond(uint32_t segment, uint32_t index, bool* beyond);

  logvane::iLogvane* api_;
  uint32_t index_;
  std::string folder_;
  std::vector<uint8_t> scratch_;  // one record
  uint32_t first_ = 0;
  uint32_t last_ = 0;
  std::unordered_map<uint32_t, uint32_t> counts_;
};

}  // namespace lgvcli
