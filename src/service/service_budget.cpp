// The service byte total and budget: RecomputeServiceBytes and the choice of
// the database that gives up a segment when the budget is reached.

#include "service/logvane_impl.h"

namespace lgv {
namespace {

// A database can give a segment when it is a member of the budget and holds
// two or more segments (the current one is never dropped); its age is that
// of its oldest segment, in seconds. 0 = not a candidate.
uint64_t CandidateAge(cEventDatabase* db) {
  DatabaseTotals t = ReadTotals(db);
  if (t.totalBytesLimit != 0 || t.segments < 2) return 0;
  return OldestSegmentAge(db);
}

}  // namespace

void cLogvaneImpl::RecomputeServiceBytes() {
  cLockGuard guard(lock_);
  if (serviceBudget_ == 0) return;
  uint64_t total = 0;
  for (uint32_t i = 1; i < logvane::FIXED_DATABASES; ++i) {
    DatabaseTotals t = ReadTotals(&databases_[i]);
    if (t.totalBytesLimit == 0) total += t.bytes;
  }
  for (uint32_t p = 0; p < dynamic_.Count(); ++p) {
    DatabaseTotals t = ReadTotals(&dynamic_.At(p)->database);
    if (t.totalBytesLimit == 0) total += t.bytes;
  }
  serviceBytes_ = total;
}

tResult cLogvaneImpl::DropFromDatabase(cEventDatabase* db) {
  serviceBytes_ -= TotalBytes(db);
  tResult r = DropOldestSegment(db);
  serviceBytes_ += TotalBytes(db);
  return r;
}

tResult cLogvaneImpl::EnforceServiceBudget() {
  if (serviceBudget_ == 0 || serviceBytes_ < serviceBudget_) return LGV_OK;
  // Fixed databases go first, in index order. Only a strictly greater age
  // replaces the best so far: among equal ages the lowest index (or the
  // earliest dynamic position) wins, and an age of 0 never qualifies.
  uint64_t best = 0;
  cEventDatabase* chosen = nullptr;
  for (uint32_t i = 1; i < logvane::FIXED_DATABASES; ++i) {
    uint64_t age = CandidateAge(&databases_[i]);
    if (age > best) {
      best = age;
      chosen = &databases_[i];
    }
  }
  if (chosen != nullptr) return DropFromDatabase(chosen);
  cDatabaseRef bestRef;
  for (uint32_t p = 0; p < dynamic_.Count(); ++p) {
    cDynamicDatabase* entry = dynamic_.At(p);
    uint64_t age = CandidateAge(&entry->database);
    if (age > best) {
      best = age;
      bestRef.SetDynamic(entry);
    }
  }
  if (!bestRef) return LGV_E_UNSPECIFIED;
  return DropFromDatabase(bestRef.db());
}

}  // namespace lgv
