// The global object dictionary of a report folder (g_objbt.dat, g_objid.dat,
// g_objdt.dat in the folder, dictionary id 0): the shared dictionary of every
// database a service object opens in that folder.
//
// The process keeps one open dictionary per report folder and mode, shared
// by every service object of the process on that folder and by the databases
// they open; the last holder destroys it (and so releases its files). A
// folder is known by its device and inode (storage/folder_identity.h), not by
// the text of its path. Read-only service objects share a read-only
// dictionary of their own: a read-only service never holds a writable file,
// and a writer (at most one per folder, storage/folder_lock.h) never depends
// on a dictionary that cannot write.
//
// Locking: the share mutex guards the table of open dictionaries and each
// entry's opening and destruction, so no holder sees a half-opened
// dictionary and a failed open leaves no entry behind. It is taken before
// any service, database or dictionary lock (service lock -> database lock ->
// dictionary lock), never while one is held: Acquire and Release run outside
// them, and Share, the one step that may run under the service lock, takes
// no mutex (it adds to a count that its source's hold keeps above 0).
#pragma once

#include <cstdint>

#include "base/result.h"
#include "dictionary/object_dictionary.h"
#include "storage/folder_identity.h"
#include "storage/logvane_helper.h"
#include "tessel/tessel.h"

namespace lgv {

struct GlobalDictionaryEntry;

// Why the global dictionary could not be opened.
struct GlobalDictionaryFailure {
  const char16_t* file = nullptr;  // the file found damaged or whose open failed; null when none is to blame
  tResult result = LGV_OK;         // the code of that failure (LGV_E_DAMAGED damaged, the open's code, ...)
};

// One hold on the global dictionary of one report folder.
class cGlobalDictionaryShare {
 public:
  cGlobalDictionaryShare() = default;
  ~cGlobalDictionaryShare() { Release(); }
  cGlobalDictionaryShare(const cGlobalDictionaryShare&) = delete;
  cGlobalDictionaryShare& operator=(const cGlobalDictionaryShare&) = delete;

  // The global dictionary step of Initialize for the folder folder (path with
  // separator) whose identity is folderId: shares the dictionary that is open
  // for that folder and mode, or else binds helper to folder (creating the
  // folder unless read-only) and opens the three files through it, children
  // of parent. On any failure nothing is held or left open: LGV_E_CANNOT_OPEN,
  // with *failure (when given) naming the file and the code behind it.
  // LGV_E_ALREADY_DONE when this object already holds a share.
  [[nodiscard]] tResult Acquire(cLogvaneHelperTessel* helper, tessel::iObj* parent, const char16_t* folder,
                                const FolderIdentity& folderId, bool readOnly,
                                GlobalDictionaryFailure* failure = nullptr);
  // One more hold of the dictionary other holds, for a database that takes
  // it as shared dictionary and may outlive its service's Close. Holds
  // nothing when other holds nothing; no change when this object holds a
  // share already.
  void Share(const cGlobalDictionaryShare& other);
  // Gives up the hold; the last holder of a folder's dictionary destroys it.
  void Release();

  // The held dictionary, or null.
  cObjectDictionary* Get() const;
  bool Held() const { return entry_ != nullptr; }

 private:
  GlobalDictionaryEntry* entry_ = nullptr;
};

// Holders of all open global dictionaries together (for diagnostics and tests).
int32_t GlobalDictionaryUsers();
// Open global dictionaries (for diagnostics and tests).
int32_t GlobalDictionaryCount();

}  // namespace lgv
