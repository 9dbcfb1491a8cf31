// The event methods of iLogvane: GetEvents, UpdateEvent, GetDatabaseStats,
// SetDatabaseLimit, and the object-id walk.

#include "service/logvane_impl.h"

#include <algorithm>

#include "events/object_queries.h"
#include "host/host_facade.h"
#include "service/walk_order.h"

namespace lgv {
namespace {

// The id-list translation reads an object id at this offset of stretches
// of this size, whatever the database's record size: it serves databases
// whose records are 94 bytes long and carry the id there.
constexpr uint64_t kIdListStride = 94;
constexpr uint64_t kIdListIdOffset = 8;

}  // namespace

tResult cLogvaneImpl::GetEvents(uint32_t database, uint32_t positionLow, uint32_t positionHigh, void* buffer,
                                uint32_t bufferSize, uint32_t requested, uint32_t* countRead, tessel::iObj* idList) {
  const uint32_t top = logvane::IdDatabase(positionHigh);
  if (top != 0x00 && top != 0xFF) {
    // The position is an event id: it names its database.
    database = top;
    positionHigh = logvane::IdLocalHigh(positionHigh);
  }
  cDatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  r = ReadEvents(ref.db(), positionLow, positionHigh, buffer, requested, bufferSize, countRead);
  uint32_t recordSize = 0;
  {
    cEventDatabase* db = ref.db();
    cLockGuard guard(db->lock);
    recordSize = db->header.recordSize;
  }
  // The translation selects each record's database anew: it holds none
  // while it queries another.
  ref.Reset();
  if ((r == LGV_OK || r == LGV_FEWER_RECORDS) && countRead != nullptr && *countRead != 0) {
    TranslateObjectIds(static_cast<const uint8_t*>(buffer), bufferSize, *countRead, recordSize, idList);
  }
  return r;
}

void cLogvaneImpl::TranslateObjectIds(const uint8_t* records, uint32_t bufferSize, uint32_t count, uint32_t recordSize,
                                      tessel::iObj* idList) {
  tessel::ObjectChainFields* chain = host::ObjectChainOf(idList);
  if (chain == nullptr) return;
  // Only the bytes of the delivered records may be read: a stretch that
  // does not lie wholly inside them (records shorter than the stride)
  // yields 0, and so the list still gets one value per record.
  const uint64_t delivered = std::min<uint64_t>(uint64_t(count) * recordSize, bufferSize);
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t value = 0;
    const uint64_t stretch = uint64_t(i) * kIdListStride;
    if (stretch + kIdListStride <= delivered) {
      const uint8_t* at = records + stretch + kIdListIdOffset;
      uint32_t low = 0, high = 0;
      for (int b = 3; b >= 0; --b) {
        low = (low << 8) | at[b];
        high = (high << 8) | at[4 + b];
      }
      value = ParentForIdList(low, high);
    }
    // A value that finds no memory is dropped.
    (void)host::AppendToArray(idList, &chain->ancestors, value);
  }
}

uint64_t cLogvaneImpl::ParentForIdList(uint32_t low, uint32_t high) {
  MapHostAlias(&low, &high);
  const uint32_t index = logvane::IdDatabase(high);
  const uint32_t segment = logvane::IdLocalHigh(high);
  cDatabaseRef ref;
  if (Failed(LookupDatabase(index, &ref))) return 0;
  uint64_t parent = 0;
  uint8_t type = 0;
  if (Failed(GetObjectInfo(ref.db(), logvane::MakeId(low, segment), &parent, nullptr, &type))) return 0;
  const uint32_t parentLow = logvane::IdLow(parent);
  const uint32_t parentSegment = logvane::IdLocalHigh(logvane::IdHigh(parent));
  if (parent == 0 || (parentLow == low && parentSegment == segment)) return 0;
  return logvane::MakeId(parentLow, logvane::PackHigh(index, parentSegment));
}

tResult cLogvaneImpl::UpdateEvent(uint32_t idLow, uint32_t idHigh, const void* record, uint32_t length) {
  if (readOnly_) return LGV_E_PROHIBITED;
  cDatabaseRef ref;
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
  cDatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  DatabaseTotals t = ReadTotals(ref.db());
  if (events != nullptr) *events = static_cast<uint32_t>(t.events);
  if (bytes != nullptr) *bytes = t.bytes;
  if (oldest != nullptr) *oldest = OldestSegmentTime(ref.db());
  return LGV_OK;
}

tResult cLogvaneImpl::SetDatabaseLimit(uint32_t database, uint32_t limitType, uint32_t valueLow, uint32_t valueHigh) {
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
  cDatabaseRef ref;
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
  if (objectId == nullptr) return LGV_E_INVALID_ARG;
  cDatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  uint64_t id = 0;
  r = FirstObjectId(ref.db(), &id);
  if (Succeeded(r)) *objectId = logvane::MakeId(logvane::IdLow(id), logvane::PackHigh(database, logvane::IdHigh(id)));
  return r;
}

tResult cLogvaneImpl::GetNextObjectId(uint32_t prevLow, uint32_t prevHigh, uint64_t* objectId) {
  if (objectId == nullptr) return LGV_E_INVALID_ARG;
  const uint32_t index = logvane::IdDatabase(prevHigh);
  const uint32_t prevSegment = logvane::IdLocalHigh(prevHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(index, &ref);
  if (Failed(r)) return r;
  uint64_t id = 0;
  r = NextObjectId(ref.db(), prevLow, prevSegment, &id);
  if (Failed(r)) return r;
  if (!WalkAdvances(ref.db(), logvane::MakeId(prevLow, prevSegment), id)) {
    (void)host::Trace(self_, tessel::TRACE_ERROR, "lgv\tGetNextObjectId(%X:%I64X) does not advance to %I64X: end",
                      index, logvane::MakeId(prevLow, prevSegment), id);
    return LGV_E_OBJECT_NOT_FOUND;
  }
  *objectId = logvane::MakeId(logvane::IdLow(id), logvane::PackHigh(index, logvane::IdHigh(id)));
  return r;
}

bool cLogvaneImpl::WalkAdvances(cEventDatabase* db, uint64_t previous, uint64_t next) {
  const uint32_t prevSegment = logvane::IdHigh(previous);
  const uint32_t nextSegment = logvane::IdHigh(next);
  // The walk starts afresh from id 0; the list's segment ids increase.
  if (logvane::IdLow(previous) == 0 || nextSegment > prevSegment) return true;
  if (nextSegment < prevSegment) return false;
  uint64_t prevHash = 0, nextHash = 0;
  if (Failed(GetObjectInfo(db, previous, nullptr, &prevHash, nullptr))) return false;
  if (Failed(GetObjectInfo(db, next, nullptr, &nextHash, nullptr))) return false;
  return TreeOrderKey(nextHash) > TreeOrderKey(prevHash);
}

}  // namespace lgv
