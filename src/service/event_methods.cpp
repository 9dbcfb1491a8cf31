// The event methods of iLogvane: GetEvents, UpdateEvent, GetDatabaseStats,
// SetDatabaseLimit, and the object-id walk.

#include "service/logvane_impl.h"

namespace lgv {

tResult cLogvaneImpl::GetEvents(uint32_t database, uint32_t positionLow, uint32_t positionHigh, void* buffer,
                                uint32_t bufferSize, uint32_t requested, uint32_t* countRead, tessel::iObj* idList) {
  const uint32_t top = logvane::IdDatabase(positionHigh);
  if (top != 0x00 && top != 0xFF) {
    // The position is an event id: it names its database.
    database = top;
    positionHigh = logvane::IdLocalHigh(positionHigh);
  }
  DatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  r = ReadEvents(ref.db(), positionLow, positionHigh, buffer, requested, bufferSize, countRead);
  ref.Reset();
  // OBJECT METHODS CALL SITE: the id-list translation runs here when r is
  // 0 or 0x41, idList answers the cObjectChain type test (0xBF8E0400) and
  // *countRead is given and not 0; one value per delivered record, and only
  // from 94-byte stretches that lie wholly inside the delivered records.
  (void)idList;
  return r;
}

tResult cLogvaneImpl::UpdateEvent(uint32_t idLow, uint32_t idHigh, const void* record, uint32_t length) {
  if (readOnly_) return LGV_E_PROHIBITED;
  DatabaseRef ref;
  tResult r = LookupDatabase(logvane::IdDatabase(idHigh), &ref);
  if (Failed(r)) return r;
  return WriteEvent(ref.db(), idLow, logvane::IdLocalHigh(idHigh), record, length);
}

tResult cLogvaneImpl::GetDatabaseStats(uint32_t database, uint32_t* events, uint64_t* bytes, uint64_t* oldest) {
  if (database == logvane::ALL_DATABASES) {
    uint32_t sumEvents = 0;
    uint64_t sumBytes = 0;
    uint64_t oldestAge = 0;
    auto add = [&](cEventDatabase* db) {
      DatabaseTotals t = ReadTotals(db);
      sumEvents += static_cast<uint32_t>(t.events);
      sumBytes += t.bytes;
      uint64_t age = OldestSegmentAge(db);
      if (age > oldestAge) oldestAge = age;
    };
    for (uint32_t i = 1; i < logvane::FIXED_DATABASES; ++i) add(&databases_[i]);
    {
      cLockGuard guard(lock_);
      for (uint32_t p = 0; p < dynamic_.Count(); ++p) add(&dynamic_.At(p)->database);
    }
    if (events != nullptr) *events = sumEvents;
    if (bytes != nullptr) *bytes = sumBytes;
    if (oldest != nullptr) *oldest = oldestAge;
    return LGV_OK;
  }
  DatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  DatabaseTotals t = ReadTotals(ref.db());
  if (events != nullptr) *events = static_cast<uint32_t>(t.events);
  if (bytes != nullptr) *bytes = t.bytes;
  if (oldest != nullptr) *oldest = OldestSegmentTime(ref.db());
  return LGV_OK;
}

tResult cLogvaneImpl::SetDatabaseLimit(uint32_t database, uint32_t limitType, uint32_t valueLow,
                                       uint32_t valueHigh) {
  // A limit rotates and drops segments at once: that writes.
  if (readOnly_) return LGV_E_PROHIBITED;
  const uint64_t value = (uint64_t(valueHigh) << 32) | valueLow;
  if (database != logvane::ALL_DATABASES) return StoreDatabaseLimit(database, limitType, value);
  if (limitType == logvane::LIMIT_SERVICE_BYTES) {
    {
      cLockGuard guard(lock_);
      serviceBudget_ = value;
    }
    RecomputeServiceBytes();
    return LGV_OK;
  }
  tResult last = LGV_OK;
  for (uint32_t i = 1; i < logvane::FIXED_DATABASES; ++i) {
    tResult r = SetDatabaseLimit(i, limitType, valueLow, valueHigh);
    if (Failed(r)) last = r;
  }
  for (uint32_t i = logvane::FIRST_DYNAMIC_DATABASE; i < logvane::ALL_DATABASES; ++i) {
    tResult r = SetDatabaseLimit(i, limitType, valueLow, valueHigh);
    if (r == LGV_E_INVALID_ARG) break;
    if (Failed(r)) last = r;
  }
  return last;
}

tResult cLogvaneImpl::StoreDatabaseLimit(uint32_t index, uint32_t limitType, uint64_t value) {
  DatabaseRef ref;
  tResult r = LookupDatabase(index, &ref);
  if (Failed(r)) return r;
  if (limitType < logvane::LIMIT_TOTAL_BYTES || limitType > logvane::LIMIT_SEGMENT_EVENTS) return LGV_E_NOT_SUPPORTED;
  cEventDatabase* db = ref.db();
  {
    // The limit's own maintenance may drop segments of a member database:
    // bracket it like an append, so the service total stays the sum of its
    // members' bytes whatever the limit type (a type 1 change may also move
    // the database in or out of the budget).
    cLockGuard guard(lock_);
    if (Counted(index, db)) serviceBytes_ -= TotalBytes(db);
    StoreLimit(db, limitType, value);
    if (Counted(index, db)) serviceBytes_ += TotalBytes(db);
  }
  if (limitType == logvane::LIMIT_TOTAL_BYTES) RecomputeServiceBytes();
  return LGV_OK;
}

tResult cLogvaneImpl::GetFirstObjectId(uint32_t database, uint64_t* objectId) {
  // OBJECT METHODS CALL SITE: without objectId 0x80000046; LookupDatabase,
  // FirstObjectId, then the database index into the top byte.
  (void)database;
  (void)objectId;
  return LGV_E_NOT_IMPLEMENTED;
}

tResult cLogvaneImpl::GetNextObjectId(uint32_t prevLow, uint32_t prevHigh, uint64_t* objectId) {
  // OBJECT METHODS CALL SITE: LookupDatabase(IdDatabase(prevHigh)),
  // NextObjectId(prevLow, IdLocalHigh(prevHigh)), database byte back in.
  (void)prevLow;
  (void)prevHigh;
  (void)objectId;
  return LGV_E_NOT_IMPLEMENTED;
}

}  // namespace lgv
