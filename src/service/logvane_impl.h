// cLogvaneImpl: the service object behind iLogvane.
//
// The host sees it through two faces: the internal methods (iObjImpl:
// lifecycle, messages, properties) and the iLogvane table; it reaches the
// host through its own system table (self). It owns the report folder
// binding, the 48 fixed databases, the table of dynamic databases, the
// service byte total and budget, and the host object id. Storage work is
// always handed to a database (cEventDatabase).
//
// Lock order, never reversed: share mutex of the global dictionaries
// (service/global_dictionary.h; taken by Initialize and by the release of a
// dictionary hold, never under any of the others) -> service lock ->
// database lock -> dictionary lock. The service lock is recursive: AddEvent
// holds it while the budget step reads every database. The folder lock
// table's mutex (storage/folder_lock.h) is a leaf, taken under any of them.
//
// One writer per report folder: a writable service holds the folder lock
// from Initialize to Close, and a second writable service object on the same
// folder, in this process or another, gets LGV_E_LOCKED from
// Initialize. Read-only service objects take no lock and may sit beside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mutex.h"
#include "base/result.h"
#include "events/event_database.h"
#include "logvane/constants.h"
#include "logvane/ilogvane.h"
#include "logvane/ilogvane_batch.h"
#include "service/dynamic_database.h"
#include "service/global_dictionary.h"
#include "storage/folder_handle.h"
#include "storage/folder_lock.h"
#include "storage/host_string.h"
#include "storage/logvane_helper.h"
#include "tessel/tessel.h"

namespace lgv {

class cLogvaneImpl final : public tessel::iObjImpl, public logvane::iLogvane, public logvane::iLogvaneBatch {
 public:
  // Constructs the object in memory from parent's allocator.
  [[nodiscard]] static tResult Create(tessel::iObj* parent, tessel::iObj* self, cLogvaneImpl** out);

  // Internal methods (the host calls them).
  tResult Initialize() override;
  tResult Close() override;
  tResult Release() override;
  tResult OnMessage(uint32_t msgClass, uint32_t msgId, tessel::iObj* obj, void* buffer, uint32_t size) override;
  tResult OnProperty(uint32_t propId, tessel::PropTransfer* transfer) override;
  void* Face(uint32_t iid) override;

  // iLogvane.
  tResult AddEvent(uint32_t database, const void* record, uint32_t length, uint64_t* eventId) override;
  tResult GetEvents(uint32_t database, uint32_t positionLow, uint32_t positionHigh, void* buffer, uint32_t bufferSize,
                    uint32_t requested, uint32_t* countRead, tessel::iObj* idList) override;
  tResult UpdateEvent(uint32_t idLow, uint32_t idHigh, const void* record, uint32_t length) override;
  tResult FindObjectByPath(uint32_t database, uint32_t type, const void* name, int32_t nameSize, uint32_t create,
                           uint32_t flagAdjust, uint64_t* objectId) override;
  tResult GetObjectName(uint32_t idLow, uint32_t idHigh, char16_t* buffer, uint32_t bufferSize, uint32_t* length,
                        uint32_t flagAdjust, uint32_t* type) override;
  tResult GetObjectProperty(uint32_t idLow, uint32_t idHigh, void* buffer, uint32_t bufferSize, uint32_t* length,
                            uint32_t key) override;
  tResult SetObjectProperty(uint32_t idLow, uint32_t idHigh, const void* data, uint32_t length, uint32_t key) override;
  tResult GetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* target, uint32_t key) override;
  tResult SetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* source, uint32_t key) override;
  tResult GetDatabaseStats(uint32_t database, uint32_t* events, uint64_t* bytes, uint64_t* oldest) override;
  tResult SetDatabaseLimit(uint32_t database, uint32_t limitType, uint32_t valueLow, uint32_t valueHigh) override;
  tResult OpenFixedDatabase(uint32_t database, uint32_t recordSize) override;
  tResult PurgeDatabase(uint32_t database) override;
  tResult FindObject(uint32_t database, uint32_t type, const void* name, int32_t nameSize, uint32_t create,
                     uint32_t flagAdjust, uint32_t parentLow, uint32_t parentHigh, uint64_t* objectId) override;
  tResult OpenNamedDatabase(const char16_t* name, uint32_t recordSize, uint32_t* index) override;
  tResult GetFirstObjectId(uint32_t database, uint64_t* objectId) override;
  tResult GetNextObjectId(uint32_t prevLow, uint32_t prevHigh, uint64_t* objectId) override;

  // iLogvaneBatch.
  tResult AddEvents(uint32_t database, const void* records, uint32_t length, uint32_t count, uint64_t* eventIds,
                    uint32_t* added) override;

  // Shared operations of the methods.
  // The database of an index: 0..47 fixed (no lock, no reference), 48.. the
  // dynamic one with a reference held by ref. LGV_E_INVALID_ARG when there is none.
  [[nodiscard]] tResult LookupDatabase(uint32_t index, cDatabaseRef* ref) LGV_EXCLUDES(lock_);
  // The report folder path with a trailing separator.
  [[nodiscard]] tResult ResolveReportFolder(HostString* out);
  // Sets the service byte total afresh from the member databases (no-op without a budget).
  void RecomputeServiceBytes() LGV_EXCLUDES(lock_);
  // After a member database received an event: drops one segment when the
  // budget is reached. LGV_E_UNSPECIFIED when no database has a segment to give.
  [[nodiscard]] tResult EnforceServiceBudget() LGV_REQUIRES(lock_);

  // Maps HOST_OBJECT_ALIAS (low 2, high 0) to the stored host object id.
  void MapHostAlias(uint32_t* low, uint32_t* high) const;
  bool ReadOnly() const { return readOnly_; }
  tessel::iObj* Self() const { return self_; }

  // For tests and diagnostics.
  cObjectDictionary* GlobalDictionary() const { return dictionary_.Get(); }
  bool HoldsFolderLock() const { return folderLock_.Held(); }
  cEventDatabase* FixedDatabase(uint32_t index) {
    return index < logvane::FIXED_DATABASES ? &databases_[index] : nullptr;
  }
  uint64_t ServiceBytes() LGV_EXCLUDES(lock_) {
    cLockGuard guard(lock_);
    return serviceBytes_;
  }
  [[nodiscard]] tResult EnforceServiceBudgetNow() LGV_EXCLUDES(lock_) {
    cLockGuard guard(lock_);
    return EnforceServiceBudget();
  }

 private:
  cLogvaneImpl(tessel::iObj* parent, tessel::iObj* self);
  ~cLogvaneImpl() override;

  // Undoes whatever Initialize achieved (Close and the failure paths of
  // Initialize): message registration, databases, the global dictionary
  // share, the folder lock. Safe to run more than once.
  void Shutdown() LGV_EXCLUDES(lock_);
  // Opens the report folder into reportDir_ (a root writer's only when
  // trusted, else LGV_E_CANNOT_OPEN with one trace line naming why), making
  // it first when it is missing (writers only), then takes the one-writer
  // lock of it (writers only).
  [[nodiscard]] tResult OpenReportFolder(const HostString& folder);
  // The start-up objects of the global dictionary ("System", "Xev", the host object).
  void RegisterStartupObjects();
  // Binds helper to folder + component + separator.
  [[nodiscard]] tResult InitDatabaseHelper(cLogvaneHelperTessel* helper, const HostString& reportFolder,
                                           const char16_t* component, uint32_t units);
  // True when index names a database that counts toward the budget (read under its lock).
  static bool Counted(uint32_t index, cEventDatabase* db);
  // The database an append of index goes to (1..47 fixed, open or not; 48..
  // dynamic, read without a reference: the service lock keeps it), null for
  // a dynamic index without one. Index 0 is refused by the callers.
  cEventDatabase* AppendTarget(uint32_t index) LGV_REQUIRES(lock_);
  static uint64_t TotalBytes(cEventDatabase* db);
  // GetEvents' id-list translation: one value per delivered record appended
  // to the ancestor ids of idList (when it is a cObjectChain).
  void TranslateObjectIds(const uint8_t* records, uint32_t bufferSize, uint32_t count, uint32_t recordSize,
                          tessel::iObj* idList) LGV_EXCLUDES(lock_);
  // The value of one id in that list: its parent with the id's database
  // byte, or 0 (no database, failed query, no parent, itself as parent).
  uint64_t ParentForIdList(uint32_t low, uint32_t high) LGV_EXCLUDES(lock_);
  // True when an object walk's step from previous to next (local ids of db)
  // moves forward in walk order (service/walk_order.h).
  static bool WalkAdvances(cEventDatabase* db, uint64_t previous, uint64_t next);
  // SetDatabaseLimit for one database.
  [[nodiscard]] tResult StoreDatabaseLimit(uint32_t index, uint32_t limitType, uint64_t value) LGV_EXCLUDES(lock_);
  // Forced drop on a chosen database, bracketed in the service total.
  [[nodiscard]] tResult DropFromDatabase(cEventDatabase* db) LGV_REQUIRES(lock_);

  // Property handlers.
  tResult OnReportFolderProperty(tessel::PropTransfer* t);
  tResult OnInterfaceNameProperty(tessel::PropTransfer* t);
  static tResult GetU32Property(tessel::PropTransfer* t, uint32_t value);

  enum class State { kConstructed, kOpen, kClosed };

  tessel::iObj* parent_;  // whose allocator holds this object
  tessel::iObj* self_;    // this object's system table (the host's)

  // 1. Service storage helper: the report folder, global dictionary files.
  cLogvaneHelperTessel serviceHelper_;
  // 2. Database helpers, element i bound to the folder of fixed database i.
  cLogvaneHelperTessel databaseHelpers_[logvane::FIXED_DATABASES];
  // 3. Fixed databases; each has its own lock.
  cEventDatabase databases_[logvane::FIXED_DATABASES];
  // 4. Service lock.
  cRecursiveMutex lock_;
  // 5. Summed byte totals of the member databases (index not 0, no byte limit of its own).
  uint64_t serviceBytes_ LGV_GUARDED_BY(lock_) = 0;
  // 6. LIMIT_SERVICE_BYTES, 0 = none.
  uint64_t serviceBudget_ LGV_GUARDED_BY(lock_) = 0;
  // 7. Stored and reported only (PROP_HOST_VALUE). Set by the host outside any interface call.
  uint32_t hostValue_ = 0;
  // 8. Host object id; all ones = none. Written by Initialize before clients call.
  uint32_t hostObjectLow_ = 0xFFFFFFFFu;
  uint32_t hostObjectHigh_ = 0xFFFFFFFFu;
  // 9. Report folder property; empty = not set. Set by the host before Initialize only.
  HostString reportFolder_;
  // 10. Dynamic databases, position p = database 48 + p.
  cDynamicTable dynamic_ LGV_GUARDED_BY(lock_);

  // Read-only inspection (PROP_READ_ONLY); fixed from Initialize on.
  bool readOnly_ = false;
  // Open from a successful Initialize to Close. Only an open service opens
  // databases: before, or after a failed Initialize, it holds no folder lock.
  std::atomic<State> state_{State::kConstructed};
  // What Initialize achieved and Shutdown must undo; changed only by the
  // host's lifecycle calls, which never run beside each other.
  bool registered_ = false;
  // The global dictionary of the report folder (service/global_dictionary.h).
  cGlobalDictionaryShare dictionary_;
  // The one-writer lock of the report folder; held by a writable service only.
  cFolderLock folderLock_;
  // The report folder, resolved once by Initialize: every helper opens its
  // folder relative to this descriptor, so nothing inside is followed.
  // Opened and closed by the lifecycle calls only.
  cFolderHandle reportDir_;
};

}  // namespace lgv
