// What the crash-loop writer stores, as functions of its run number and the
// item's serial, shared by the writer and the test that checks its work.
#pragma once

#include <cstdint>
#include <string>

namespace lgvcrash {

inline constexpr uint32_t kDatabase = 5;
inline constexpr uint32_t kRecordSize = 94;
inline constexpr uint32_t kSegmentEvents = 3;  // a new segment every 3 records
// Retention keeps about this many records: every rotation past it drops the
// oldest segment, so kills land in drops too.
inline constexpr uint32_t kTotalEvents = 90;
// Records of each AddEvents the writer makes: runs of three across rotations.
inline constexpr uint32_t kBatchRecords = 5;
inline constexpr uint32_t kObjectType = 1;  // file: a path of folder components
inline constexpr uint32_t kPropertyKey = 0x00000100;

// Every byte depends on the run, the serial and the position: a record from
// another run, torn, or read from the wrong place does not compare equal.
inline std::string RecordBytes(uint32_t run, uint32_t serial) {
  std::string r(kRecordSize, '\0');
  for (uint32_t k = 0; k < kRecordSize; ++k) r[k] = char(uint8_t(run * 131 + serial * 29 + k * 7 + (serial >> 8)));
  for (uint32_t k = 0; k < 4; ++k) {
    r[k] = char(uint8_t(run >> (8 * k)));
    r[4 + k] = char(uint8_t(serial >> (8 * k)));
  }
  return r;
}

inline std::u16string ObjectName(uint32_t run, uint32_t serial, bool global) {
  std::string s = std::string(global ? "/cg" : "/cs") + "/r" + std::to_string(run) + "/o" + std::to_string(serial);
  return std::u16string(s.begin(), s.end());
}

inline std::string PropertyValue(uint32_t run, uint32_t serial) {
  return "run " + std::to_string(run) + " serial " + std::to_string(serial) + std::string(serial % 23, 'p');
}

}  // namespace lgvcrash
