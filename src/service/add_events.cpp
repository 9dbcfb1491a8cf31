// AddEvents: many records of one database in one call, a write per run of
// records that fall into one segment.

#include "host/host_facade.h"
#include "service/logvane_impl.h"

namespace lgv {

tResult cLogvaneImpl::AddEvents(uint32_t index, const void* records, uint32_t length, uint32_t count,
                                uint64_t* eventIds, uint32_t* added) {
  if (added != nullptr) *added = 0;
  (void)host::Trace(self_, tessel::TRACE_DETAIL, "lgv\tLogvane::AddEvents Database - %X", index);
  if (index == 0) return LGV_E_NOT_SUPPORTED;
  if (readOnly_) return LGV_E_PROHIBITED;
  if (count == 0) return LGV_OK;
  cLockGuard guard(lock_);
  cEventDatabase* db = AppendTarget(index);
  if (db == nullptr) return LGV_E_INVALID_ARG;
  const auto* bytes = static_cast<const uint8_t*>(records);
  uint32_t done = 0;
  tResult r = LGV_OK;
  // Each run is what the single appends of its records would have done, and
  // the budget's step follows it as it follows each AddEvent: the run ends
  // at the append that reaches the budget (budgetRoom), so one segment
  // drops exactly where it would have.
  while (done < count && Succeeded(r)) {
    const uint64_t room = serviceBudget_ == 0              ? UINT64_MAX
                          : serviceBytes_ < serviceBudget_ ? serviceBudget_ - serviceBytes_
                                                           : 0;
    uint32_t appended = 0;
    AppendTotals totals;
    r = AppendEventRun(db, bytes + uint64_t(done) * length, length, count - done,
                       eventIds == nullptr ? nullptr : eventIds + done, &appended, &totals, room);
    if (totals.totalBytesLimit == 0) {  // a member: index is not 0 here
      serviceBytes_ = serviceBytes_ - totals.bytesBefore + totals.bytesAfter;
      if (serviceBudget_ != 0) (void)EnforceServiceBudget();
    }
    if (eventIds != nullptr) {
      for (uint32_t i = done; i < done + appended; ++i) {
        eventIds[i] =
            logvane::MakeId(logvane::IdLow(eventIds[i]), logvane::PackHigh(index, logvane::IdHigh(eventIds[i])));
      }
    }
    done += appended;
    // A run that stored nothing and did not fail would never end.
    if (appended == 0 && Succeeded(r)) r = LGV_E_UNEXPECTED;
  }
  if (added != nullptr) *added = done;
  return r;
}

}  // namespace lgv
