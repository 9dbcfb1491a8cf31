// OpenNamedDatabase and PurgeDatabase: bringing dynamic databases into
// service and emptying databases. Both run under the service lock from start
// to end, so opens, purges and the service byte total never interleave.

#include "host/host_facade.h"
#include "service/database_name.h"
#include "service/global_dictionary.h"
#include "service/logvane_impl.h"

namespace lgv {
namespace {

// We touch only our own files. A dynamic database's folder that this open
// did not make is adopted only when it holds segments.dat (a database of
// ours), or nothing but names the engine makes (an empty folder, or a
// database whose segment list is gone). A folder that holds anyone else's
// files is refused with LGV_E_FOUND (the name is taken by something
// that is not a database) and nothing in it is touched; a link or a file in
// the folder's place is refused with LGV_E_INVALID_TYPE.
tResult CheckAdoptable(cLogvaneHelperTessel* helper) {
  tResult r = helper->FolderResult();
  if (Failed(r)) return r;
  if (helper->MadeFolder()) return LGV_OK;
  uint64_t size = 0;
  if (Succeeded(helper->GetFilesSize(u"segments.dat", 0, &size))) return LGV_OK;
  bool foreign = false;
  r = helper->HoldsForeignEntries(&foreign);
  if (Failed(r)) return r;
  return foreign ? LGV_E_FOUND : LGV_OK;
}

}  // namespace

tResult cLogvaneImpl::OpenNamedDatabase(const char16_t* name, uint32_t recordSize, uint32_t* index) {
  if (name == nullptr || index == nullptr) return LGV_E_INVALID_ARG;
  // The name becomes a folder name: nothing may reach outside the report folder.
  if (!IsValidDatabaseName(name)) return LGV_E_INVALID_ARG;
  // The new record dies with this reference unless the table takes one.
  // Declared before the guard, so that a record that dies does so after the
  // service lock is left: its last reference releases dictionary shares,
  // which take the share mutex, never taken under the service lock.
  cDatabaseRef hold;
  cLockGuard guard(lock_);
  // Checked under the service lock: Close empties the table under it, so no
  // entry is added after Close has taken them.
  if (state_ != State::kOpen) return LGV_E_INVALID_STATE;
  HostString folder;
  tResult r = ResolveReportFolder(&folder);
  if (Failed(r)) return r;
  for (uint32_t p = 0; p < dynamic_.Count(); ++p) {
    tResult same = host::CompareText(dynamic_.At(p)->name.c_str(), name, tessel::CP_UTF16, 0);
    if (Succeeded(same)) {
      *index = logvane::FIRST_DYNAMIC_DATABASE + p;
      return LGV_OK;
    }
    // Only "Not matched" tells the names apart. A comparison that failed
    // proves nothing, and taking it for a difference would open a second
    // database, a second writer, on the same folder.
    if (same != LGV_E_NOT_MATCHED) return same;
  }
  const uint32_t newIndex = logvane::FIRST_DYNAMIC_DATABASE + dynamic_.Count();
  if (newIndex >= logvane::ALL_DATABASES) return LGV_E_INVALID_INDEX;

  cDynamicDatabase* record = cDynamicDatabase::New();
  if (record == nullptr) return LGV_E_OUT_OF_MEMORY;
  hold.SetDynamic(record);
  r = record->name.Assign(name);
  if (Failed(r)) return r;
  r = InitDatabaseHelper(&record->helper, folder, record->name.c_str(), record->name.length);
  if (Failed(r)) return LGV_E_CANNOT_OPEN;
  if (readOnly_) {
    if (!HoldsDatabaseFiles(&record->helper)) return LGV_E_PROHIBITED;
  }
  r = CheckAdoptable(&record->helper);
  if (Failed(r)) {
    (void)host::Trace(self_, tessel::TRACE_ERROR, "lgv\tOpenNamedDatabase(%S): folder %S not adopted = %terr", name,
                      record->helper.Folder().c_str(), r);
    return r;
  }
  record->dictionary.Share(dictionary_);
  if (!readOnly_) {
    r = record->folderLock.Share(folderLock_);
    if (Failed(r)) return r;
  }
  r = OpenDatabase(&record->helper, &record->database, recordSize, record->dictionary.Get(),
                   !record->dictionary.Held());
  if (Succeeded(r)) {
    const bool counted = Counted(newIndex, &record->database);
    const uint64_t bytes = counted ? TotalBytes(&record->database) : 0;
    tResult grown = dynamic_.Append(record);
    if (Failed(grown)) return grown;  // not entered: the index is not handed out
    serviceBytes_ += bytes;
  }
  *index = newIndex;
  return r;
}

tResult cLogvaneImpl::PurgeDatabase(uint32_t database) {
  if (readOnly_) return LGV_E_PROHIBITED;
  if (database == logvane::ALL_DATABASES) {
    tResult last = LGV_OK;
    for (uint32_t i = 1; i < logvane::FIXED_DATABASES; ++i) {
      tResult r = PurgeDatabase(i);
      if (Failed(r)) last = r;
    }
    for (uint32_t i = logvane::FIRST_DYNAMIC_DATABASE; i < logvane::ALL_DATABASES; ++i) {
      tResult r = PurgeDatabase(i);
      if (r == LGV_E_INVALID_ARG) break;
      if (Failed(r)) last = r;
    }
    return last;
  }
  cDatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  cLockGuard guard(lock_);
  cEventDatabase* db = ref.db();
  const bool counted = Counted(database, db);
  if (counted) serviceBytes_ -= TotalBytes(db);
  r = ClearDatabase(db);
  if (counted) serviceBytes_ += TotalBytes(db);
  return r;
}

}  // namespace lgv
