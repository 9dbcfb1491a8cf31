#include "service/global_dictionary.h"

#include <mutex>
#include <new>

#include "host/host_facade.h"

namespace lgv {
namespace {

// Guards the open and the destruction of the dictionary together with the
// count changes, so no user sees a half-opened dictionary. Taken before any
// service or database lock is taken by the same thread, never inside one.
std::mutex g_shareMutex;
cObjectDictionary* g_dictionary = nullptr;  // guarded by g_shareMutex for writes
volatile int32_t g_users = 0;

// The global dictionary's file names, opened in this order.
constexpr const char16_t* kIndexFile = u"g_objbt.dat";
constexpr const char16_t* kRecordFile = u"g_objid.dat";
constexpr const char16_t* kDataFile = u"g_objdt.dat";

void LowerLocked() {
  if (host::AtomicDecrement(&g_users) <= 0) {
    delete g_dictionary;
    g_dictionary = nullptr;
  }
}

tResult OpenLocked(cLogvaneHelperTessel* helper, tessel::iObj* parent, const char16_t* folder, bool readOnly) {
  if (!helper->Init(parent, folder, 0)) return LGV_E_CANNOT_OPEN;
  cObjectDictionary* dictionary = new (std::nothrow) cObjectDictionary();
  if (dictionary == nullptr) return LGV_E_CANNOT_OPEN;
  const uint8_t create = readOnly ? 0 : 1;
  const uint8_t writable = readOnly ? 0 : 1;
  cDictionaryOpenOptions options;
  options.mayWrite = !readOnly;
  // A damaged file is set aside and the dictionary opened again over a
  // fresh one, which Open rebuilds or pads from the others; ids the
  // set-aside records held stay given up. Twice at most: the second open's
  // fresh files hold nothing that could be damaged.
  tResult r = LGV_OK;
  for (int attempt = 0; attempt < 2; ++attempt) {
    cStoreFile* index = nullptr;
    cStoreFile* records = nullptr;
    cStoreFile* data = nullptr;
    uint32_t damaged = 0;
    r = helper->OpenFile(kIndexFile, 0, create, writable, &index);
    if (Succeeded(r)) r = helper->OpenFile(kRecordFile, 0, create, writable, &records);
    if (Succeeded(r)) r = helper->OpenFile(kDataFile, 0, create, writable, &data);
    if (Succeeded(r)) r = dictionary->Open(index, data, 0, records, options, &damaged);
    if (Succeeded(r)) break;
    uint64_t recordsSize = 0;
    if ((damaged & DICT_DAMAGED_RECORDS) && records != nullptr && records->source != nullptr &&
        records->source->GetSize(&recordsSize) < 0)
      recordsSize = 0;
    // The dictionary owns its files only after a successful open.
    ReleaseFile(index);
    ReleaseFile(records);
    ReleaseFile(data);
    if (r != LGV_E_DAMAGED || readOnly || attempt > 0) break;
    r = LGV_OK;
    if (damaged & DICT_DAMAGED_RECORDS) {
      // Every id a record of it could have had, a cut-off last one too.
      options.givenUpRecords = (recordsSize + objrec::RECORD_SIZE - 1) / objrec::RECORD_SIZE;
      r = helper->SetAsideFile(kRecordFile, 0);
    }
    if (Succeeded(r) && (damaged & DICT_DAMAGED_INDEX)) r = helper->SetAsideFile(kIndexFile, 0);
    if (Succeeded(r) && (damaged & DICT_DAMAGED_DATA)) r = helper->SetAsideFile(kDataFile, 0);
    if (Failed(r)) break;
  }
  if (Failed(r)) {
    delete dictionary;
    return LGV_E_CANNOT_OPEN;
  }
  g_dictionary = dictionary;
  return LGV_OK;
}

}  // namespace

cObjectDictionary* GlobalDictionary() {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  return g_dictionary;
}

int32_t GlobalDictionaryUsers() { return __atomic_load_n(&g_users, __ATOMIC_SEQ_CST); }

tResult AcquireGlobalDictionary(cLogvaneHelperTessel* helper, tessel::iObj* parent, const char16_t* folder,
                                bool readOnly) {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  if (host::AtomicIncrement(&g_users) > 1 && g_dictionary != nullptr) return LGV_OK;
  tResult r = OpenLocked(helper, parent, folder, readOnly);
  if (Failed(r)) LowerLocked();
  return r;
}

cObjectDictionary* ShareGlobalDictionary() {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  if (g_dictionary == nullptr) return nullptr;
  (void)host::AtomicIncrement(&g_users);
  return g_dictionary;
}

void ReleaseGlobalDictionary() {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  LowerLocked();
}

}  // namespace lgv
