#include "watch/default_budget.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "database.h"
#include "logvane/constants.h"
#include "logvane/survey.h"
#include "session.h"

namespace lgvcli::watch {
namespace {

LimitSetting Limit(const char* name, uint32_t type, uint64_t value) {
  LimitSetting l;
  l.name = name;
  l.type = type;
  l.value = value;
  return l;
}

}  // namespace

BudgetPlan PlanBudget(uint64_t fileSystemBytes, uint64_t reserved) {
  BudgetPlan p;
  p.fileSystemBytes = fileSystemBytes;
  p.budget = std::min(fileSystemBytes / kBudgetShareDivisor, kBudgetCap);
  p.reserved = reserved;
  // On a 20 GiB file system the budget is 2 GiB and 1% of it, about 20 MiB, is held back; below a
  // budget of 25 MiB the 256 KiB floor applies.
  p.headroom = std::max(kMinHeadroom, p.budget / 100);
  const uint64_t taken = reserved + p.headroom;
  // The values are unsigned, so the comparison keeps an overfull folder from wrapping to a huge
  // limit.
  uint64_t total = p.budget > taken ? p.budget - taken : 0;
  if (total < kMinTotalBytes) {
    total = kMinTotalBytes;
    p.cramped = true;
  }
  // The minimum total of 1 MiB divided by 16 is exactly the 64 KiB segment floor.
  const uint64_t segment = std::max(kMinSegmentBytes, total / kSegmentsPerBudget);
  p.limits = {Limit("total-bytes", logvane::LIMIT_TOTAL_BYTES, total),
              Limit("segment-bytes", logvane::LIMIT_SEGMENT_BYTES, segment),
              Limit("segment-age", logvane::LIMIT_SEGMENT_AGE, kDefaultSegmentAge)};
  return p;
}

bool PlanDefaultBudget(Session& session, const OpenedDatabase& db, BudgetPlan* out, std::string* error) {
  struct statvfs vfs {};
  if (::statvfs(session.folder().c_str(), &vfs) != 0) {
    *error = fmt::format("statvfs {}: {}", session.folder(), std::strerror(errno));
    return false;
  }
  const uint64_t fileSystemBytes = uint64_t(vfs.f_blocks) * uint64_t(vfs.f_frsize);

  // Everything the folder holds, as disk-usage counts it ...
  logvane::survey::FolderEntry folder;
  logvane::tResult r = logvane::survey::ListFolder(session.folder(), false, &folder);
  if (logvane::Failed(r)) {
    *error = fmt::format("listing {}: 0x{:08X}", session.folder(), uint32_t(r));
    return false;
  }
  uint64_t all = folder.globalBytes + folder.globalSetAsideBytes + folder.otherBytes;
  for (const auto& d : folder.databases) all += d.bytes + d.setAsideBytes + d.keptBytes + d.foreignBytes;
  // ... less what the byte limit itself counts: the database's segments.
  uint64_t counted = 0;
  r = session.api()->GetDatabaseStats(db.index, nullptr, &counted, nullptr);
  if (logvane::Failed(r)) {
    *error = fmt::format("GetDatabaseStats({}): 0x{:08X}", db.spec.Label(), uint32_t(r));
    return false;
  }
  *out = PlanBudget(fileSystemBytes, all > counted ? all - counted : 0);
  return true;
}

RecordedLimits RecordPlan(const BudgetPlan& plan) {
  RecordedLimits r;
  r.setBy = "watch";
  r.budget = plan.budget;
  r.fileSystemBytes = plan.fileSystemBytes;
  for (const LimitSetting& l : plan.limits) r.limits.emplace_back(l.name, l.value);
  return r;
}

}  // namespace lgvcli::watch
