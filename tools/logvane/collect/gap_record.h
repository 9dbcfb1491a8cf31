// The record `logvane collect` stores for each gap a source reported
// (records lost at the source before they were shipped): 56 bytes, little
// endian, in the central folder's database "gaps" (central_name.h), with
// this layout set on it. docs/collect.md is its page; the offsets never move.
#pragma once

#include <cstdint>

namespace lgvcli::collect {

inline constexpr uint32_t kGapRecordSize = 56;

inline constexpr uint32_t kGapOffTime = 0;            // filetime: when it was collected
inline constexpr uint32_t kGapOffSource = 8;          // objid: the source's central database name (type 21)
inline constexpr uint32_t kGapOffFirstSegment = 16;   // u32: the first source segment that lost records
inline constexpr uint32_t kGapOffLastSegment = 20;    // u32: the last one
inline constexpr uint32_t kGapOffResumeSegment = 24;  // u32: the segment whose first record came next
inline constexpr uint32_t kGapOffExact = 28;          // u8: 1 when lost is exact, 0 when at least
inline constexpr uint32_t kGapOffKind = 29;           // u8: kGapKind, so that a report counts it as missing data
                                                      // (then 2 zero bytes)
inline constexpr uint32_t kGapOffLost = 32;           // u64: records lost
inline constexpr uint32_t kGapOffAfterSegment = 40;   // u32: the segment of the last record before the gap
inline constexpr uint32_t kGapOffAfterIndex = 44;     // u32: its index; both 0xFFFFFFFF when none came before
inline constexpr uint32_t kGapOffResumeCreated = 48;  // filetime: the creation time of the resume segment

inline constexpr uint32_t kGapNone = 0xFFFFFFFFu;
inline constexpr uint8_t kGapKind = 1;  // named "gap" by the layout
// The object type of a source's name: one without a role in the dictionary
// (never split into path components).
inline constexpr uint32_t kSourceObjectType = 21;

inline constexpr const char* kGapLayout =
    "time:filetime@0,source:objid@8,first_segment:u32@16,last_segment:u32@20,resume_segment:u32@24,exact:u8@28,"
    "kind:u8@29{gap=1},lost:u64@32,after_segment:u32@40,after_index:u32@44,resume_created:filetime@48";

}  // namespace lgvcli::collect
