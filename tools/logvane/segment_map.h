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
// ordinal instead). The list need not be a run of consecutive ids: a
// segment id without files is not in it, so the candidates are the segment
// ids of the folder's own file names.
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

  // Finds the segments of the list among the segment ids that have own
  // files in the folder (live or set aside). The header's first id is not
  // needed: the service may have rebuilt it from the files.
  [[nodiscard]] logvane::tResult Load(uint32_t headerFirstSegment);

  bool empty() const { return members_.empty(); }
  uint32_t first() const { return members_.empty() ? 0 : members_.front(); }
  uint32_t last() const { return members_.empty() ? 0 : members_.back(); }
  // The segment after (before) segment in the list; 0 when none.
  uint32_t Next(uint32_t segment) const;
  uint32_t Previous(uint32_t segment) const;

  [[nodiscard]] logvane::tResult Contains(uint32_t segment, bool* member);
  [[nodiscard]] logvane::tResult Count(uint32_t segment, uint32_t* count);

 private:
  // *beyond: segment is in the list and index is not below its count.
  [[nodiscard]] logvane::tResult Beyond(uint32_t segment, uint32_t index, bool* beyond);

  logvane::iLogvane* api_;
  uint32_t index_;
  std::string folder_;
  std::vector<uint8_t> scratch_;  // one record
  std::vector<uint32_t> members_;  // ascending
  std::unordered_map<uint32_t, uint32_t> counts_;
};

}  // namespace lgvcli
