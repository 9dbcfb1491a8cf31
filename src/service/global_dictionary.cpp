#include "service/global_dictionary.h"

#include <mutex>
#include <new>

#include "dictionary/reader_looks.h"
#include "host/host_facade.h"

namespace lgv {

// One open global dictionary: of one report folder, opened in one mode.
struct GlobalDictionaryEntry {
  FolderIdentity folder;
  bool readOnly = false;
  // Opened before the entry is entered in the table and never changed after:
  // holders read it without the share mutex.
  cObjectDictionary* dictionary = nullptr;
  // Holders: service objects past the global dictionary step of Initialize
  // and not yet closed, and the databases that took a share. Changed only
  // through the host's atomic increment and decrement; lowered only under
  // the share mutex, so it reaches 0 only there.
  volatile int32_t users = 0;
  GlobalDictionaryEntry* next = nullptr;  // guarded by the share mutex
};

namespace {

// The dictionary's file names, opened in this order.
constexpr const char16_t* kIndexFile = u"g_objbt.dat";
constexpr const char16_t* kRecordFile = u"g_objid.dat";
constexpr const char16_t* kDataFile = u"g_objdt.dat";

// Guards the table (head and every entry's next) and the opening and
// destruction of its dictionaries. Outermost: taken before any service,
// database or dictionary lock, never while one is held.
std::mutex g_shareMutex;
GlobalDictionaryEntry* g_head = nullptr;  // guarded by g_shareMutex

GlobalDictionaryEntry* FindLocked(const FolderIdentity& folder, bool readOnly) {
  for (GlobalDictionaryEntry* e = g_head; e != nullptr; e = e->next) {
    if (e->folder == folder && e->readOnly == readOnly) return e;
  }
  return nullptr;
}

void DestroyLocked(GlobalDictionaryEntry* entry) {
  for (GlobalDictionaryEntry** p = &g_head; *p != nullptr; p = &(*p)->next) {
    if (*p == entry) {
      *p = entry->next;
      break;
    }
  }
  delete entry->dictionary;  // releases its files
  delete entry;
}

// The file a failed open names: the first one found damaged, else the one
// whose open failed.
const char16_t* DamagedFile(uint32_t damaged) {
  if (damaged & DICT_DAMAGED_RECORDS) return kRecordFile;
  if (damaged & DICT_DAMAGED_INDEX) return kIndexFile;
  if (damaged & DICT_DAMAGED_DATA) return kDataFile;
  return nullptr;
}

// Opens the dictionary files of folder through helper; the dictionary, or
// null with *failure saying why.
cObjectDictionary* OpenLocked(cLogvaneHelperTessel* helper, tessel::iObj* parent, const char16_t* folder, bool readOnly,
                              GlobalDictionaryFailure* failure) {
  *failure = GlobalDictionaryFailure{};
  if (!helper->Init(parent, folder, 0)) {
    failure->result = LGV_E_CANNOT_OPEN;
    return nullptr;
  }
  cObjectDictionary* dictionary = new (std::nothrow) cObjectDictionary();
  if (dictionary == nullptr) {
    failure->result = LGV_E_OUT_OF_MEMORY;
    return nullptr;
  }
  const uint8_t create = readOnly ? 0 : 1;
  const uint8_t writable = readOnly ? 0 : 1;
  cDictionaryOpenOptions options;
  options.mayWrite = !readOnly;
  // A damaged file is set aside and the dictionary opened again over a
  // fresh one, which Open rebuilds or pads from the others; ids the
  // set-aside records held stay given up. Twice at most: the second open's
  // fresh files hold nothing that could be damaged.
  // A reader looks again at files that seem damaged (dictionary/reader_looks.h).
  tResult r = LGV_OK;
  int readerLooks = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    cStoreFile* index = nullptr;
    cStoreFile* records = nullptr;
    cStoreFile* data = nullptr;
    uint32_t damaged = 0;
    failure->file = kIndexFile;
    r = helper->OpenFile(kIndexFile, 0, create, writable, &index);
    if (Succeeded(r)) {
      failure->file = kRecordFile;
      r = helper->OpenFile(kRecordFile, 0, create, writable, &records);
    }
    if (Succeeded(r)) {
      failure->file = kDataFile;
      r = helper->OpenFile(kDataFile, 0, create, writable, &data);
    }
    if (Succeeded(r)) {
      r = dictionary->Open(index, data, 0, records, options, &damaged);
      failure->file = DamagedFile(damaged);
    }
    if (Succeeded(r)) break;
    failure->result = r;
    uint64_t recordsSize = 0, dataSize = 0;
    if ((damaged & DICT_DAMAGED_RECORDS) && records != nullptr && records->source != nullptr &&
        records->source->GetSize(&recordsSize) < 0)
      recordsSize = 0;
    if ((damaged & DICT_DAMAGED_DATA) && data != nullptr && data->source != nullptr &&
        data->source->GetSize(&dataSize) < 0)
      dataSize = 0;
    // The dictionary owns its files only after a successful open.
    ReleaseFile(index);
    ReleaseFile(records);
    ReleaseFile(data);
    if (r == LGV_E_DAMAGED && readOnly && ++readerLooks < DICT_READER_LOOKS) {
      WaitBeforeLookingAgain(readerLooks);
      attempt = -1;  // the same open again
      continue;
    }
    if (r != LGV_E_DAMAGED || readOnly || attempt > 0) break;
    r = LGV_OK;
    if (damaged & DICT_DAMAGED_RECORDS) {
      // Every id a record of it could have had, a cut-off last one too.
      options.givenUpRecords = (recordsSize + objrec::RECORD_SIZE - 1) / objrec::RECORD_SIZE;
      r = helper->SetAsideFile(kRecordFile, 0);
    }
    if (Succeeded(r) && (damaged & DICT_DAMAGED_INDEX)) r = helper->SetAsideFile(kIndexFile, 0);
    if (Succeeded(r) && (damaged & DICT_DAMAGED_DATA)) {
      // The records may point anywhere the set-aside data file reached.
      options.givenUpDataEnd = dataSize;
      r = helper->SetAsideFile(kDataFile, 0);
    }
    if (Failed(r)) break;
  }
  if (Failed(r)) {
    if (Succeeded(failure->result)) failure->result = r;  // a set-aside that failed
    delete dictionary;
    return nullptr;
  }
  *failure = GlobalDictionaryFailure{};
  return dictionary;
}

}  // namespace

tResult cGlobalDictionaryShare::Acquire(cLogvaneHelperTessel* helper, tessel::iObj* parent, const char16_t* folder,
                                        const FolderIdentity& folderId, bool readOnly,
                                        GlobalDictionaryFailure* failure) {
  GlobalDictionaryFailure ignored;
  if (failure == nullptr) failure = &ignored;
  *failure = GlobalDictionaryFailure{};
  if (entry_ != nullptr) return LGV_E_ALREADY_DONE;
  std::lock_guard<std::mutex> guard(g_shareMutex);
  GlobalDictionaryEntry* entry = FindLocked(folderId, readOnly);
  if (entry != nullptr) {
    (void)host::AtomicIncrement(&entry->users);
    entry_ = entry;
    return LGV_OK;
  }
  entry = new (std::nothrow) GlobalDictionaryEntry();
  if (entry == nullptr) {
    failure->result = LGV_E_OUT_OF_MEMORY;
    return LGV_E_CANNOT_OPEN;
  }
  entry->dictionary = OpenLocked(helper, parent, folder, readOnly, failure);
  if (entry->dictionary == nullptr) {
    delete entry;
    return LGV_E_CANNOT_OPEN;
  }
  entry->folder = folderId;
  entry->readOnly = readOnly;
  (void)host::AtomicIncrement(&entry->users);
  entry->next = g_head;
  g_head = entry;
  entry_ = entry;
  return LGV_OK;
}

void cGlobalDictionaryShare::Share(const cGlobalDictionaryShare& other) {
  if (entry_ != nullptr || other.entry_ == nullptr) return;
  // other's hold keeps the count above 0, so the entry cannot go meanwhile.
  (void)host::AtomicIncrement(&other.entry_->users);
  entry_ = other.entry_;
}

void cGlobalDictionaryShare::Release() {
  GlobalDictionaryEntry* entry = entry_;
  if (entry == nullptr) return;
  entry_ = nullptr;
  std::lock_guard<std::mutex> guard(g_shareMutex);
  if (host::AtomicDecrement(&entry->users) <= 0) DestroyLocked(entry);
}

cObjectDictionary* cGlobalDictionaryShare::Get() const { return entry_ != nullptr ? entry_->dictionary : nullptr; }

int32_t GlobalDictionaryUsers() {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  int32_t users = 0;
  for (GlobalDictionaryEntry* e = g_head; e != nullptr; e = e->next)
    users += __atomic_load_n(&e->users, __ATOMIC_SEQ_CST);
  return users;
}

int32_t GlobalDictionaryCount() {
  std::lock_guard<std::mutex> guard(g_shareMutex);
  int32_t count = 0;
  for (GlobalDictionaryEntry* e = g_head; e != nullptr; e = e->next) ++count;
  return count;
}

}  // namespace lgv
