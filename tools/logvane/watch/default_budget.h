// The budget `logvane watch` keeps when no --limit is given: the report
// folder stays within the lesser of 10% of its file system and 4 GiB (what
// system journals default to), and segments rotate daily.
//
// The engine's byte limit counts the database's segment files (events and
// segment dictionaries, set-aside copies included). Everything else in the
// report folder - the global dictionary, segments.dat, the layout and limits
// files, other databases, files that are not ours - is measured once at the
// start and taken off the budget, with headroom for what an append may add
// beyond the limit. Segments are cut at a sixteenth of the byte limit so that
// retention, which drops whole segments and never the current one, can keep
// within it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "limit_setting.h"
#include "recorded_limits.h"

namespace lgvcli {
class Session;
struct OpenedDatabase;
}  // namespace lgvcli

namespace lgvcli::watch {

inline constexpr uint64_t kBudgetCap = 4ull << 30;     // 4 GiB
inline constexpr uint64_t kBudgetShareDivisor = 10;    // 10% of the file system
inline constexpr uint64_t kDefaultSegmentAge = 86400;  // daily rotation, in seconds
inline constexpr uint64_t kSegmentsPerBudget = 16;     // segment-bytes = total-bytes / 16
inline constexpr uint64_t kMinSegmentBytes = 64 * 1024;
inline constexpr uint64_t kMinHeadroom = 256 * 1024;     // at least this, or 1% of the budget
inline constexpr uint64_t kMinTotalBytes = 1024 * 1024;  // the least byte limit ever set

struct BudgetPlan {
  uint64_t fileSystemBytes = 0;
  uint64_t budget = 0;    // bytes the whole report folder may hold
  uint64_t reserved = 0;  // bytes of the folder that are not the database's segments
  uint64_t headroom = 0;
  bool cramped = false;              // the rest of the folder leaves less than kMinTotalBytes: that is set anyway
  std::vector<LimitSetting> limits;  // total-bytes, segment-bytes, segment-age
};

// The arithmetic alone: the limits for a file system of fileSystemBytes
// whose report folder holds reserved bytes besides the database's segments.
BudgetPlan PlanBudget(uint64_t fileSystemBytes, uint64_t reserved);

// Measures the file system (statvfs) and the folder (the engine's own
// inspection, and the database's byte count) and plans the budget for db.
// On failure *error says what could not be measured.
[[nodiscard]] bool PlanDefaultBudget(Session& session, const OpenedDatabase& db, BudgetPlan* out, std::string* error);

// The limits file entry for a plan (budget and its file system filled in).
RecordedLimits RecordPlan(const BudgetPlan& plan);

}  // namespace lgvcli::watch
