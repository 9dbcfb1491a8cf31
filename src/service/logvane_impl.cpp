// Lifecycle, dispatch, AddEvent and OpenFixedDatabase of the service object.

#include "service/logvane_impl.h"

#include <cerrno>
#include <new>
#include <string>

#include "host/host_facade.h"
#include "service/global_dictionary.h"
#include "service/logvane_factory.h"
#include "service/report_folder.h"

namespace lgv {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Two upper-case hexadecimal digits of a fixed database index: its folder name.
void FixedFolderName(uint32_t index, char16_t out[2]) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  out[0] = kDigits[(index >> 4) & 0xF];
  out[1] = kDigits[index & 0xF];
}

}  // namespace

tResult cLogvaneImpl::Create(tessel::iObj* parent, tessel::iObj* self, cLogvaneImpl** out) {
  if (parent == nullptr || self == nullptr || out == nullptr) return LGV_E_INVALID_ARG;
  void* memory = nullptr;
  tResult r = parent->Alloc(sizeof(cLogvaneImpl), &memory);
  if (Failed(r)) return r;
  if (memory == nullptr) return LGV_E_OUT_OF_MEMORY;
  *out = new (memory) cLogvaneImpl(parent, self);
  return LGV_OK;
}

cLogvaneImpl::cLogvaneImpl(tessel::iObj* parent, tessel::iObj* self) : parent_(parent), self_(self) {}

cLogvaneImpl::~cLogvaneImpl() {
  Shutdown();
  // Members go in reverse order: dynamic table, folder, lock, databases,
  // helpers; each database is closed before its helper goes.
}

tResult cLogvaneImpl::Release() {
  if (!ShouldDestroyService(this)) return LGV_OK;
  tessel::iObj* heap = parent_;
  this->~cLogvaneImpl();
  (void)heap->Free(this);
  return LGV_OK;
}

void* cLogvaneImpl::Face(uint32_t iid) {
  if (iid == logvane::IID_LOGVANE || iid == logvane::IID_LOGVANE_MULTI) return static_cast<logvane::iLogvane*>(this);
  if (iid == logvane::IID_LOGVANE_BATCH) return static_cast<logvane::iLogvaneBatch*>(this);
  return nullptr;
}

tResult cLogvaneImpl::Initialize() {
  if (state_ == State::kOpen) return LGV_E_ALREADY_DONE;
  tResult r = self_->RegisterMsgHandler(logvane::FLUSH_MESSAGE_CLASS, host::RootObj());
  if (Failed(r)) {
    Shutdown();
    return LGV_E_CANNOT_OPEN;
  }
  registered_ = true;

  HostString folder;
  r = ResolveReportFolder(&folder);
  if (Succeeded(r) && folder.empty()) r = LGV_E_CANNOT_OPEN;
  if (Failed(r)) {
    Shutdown();
    return r;
  }
  r = OpenReportFolder(folder);
  if (Failed(r)) {
    Shutdown();
    return r;
  }
  serviceHelper_.BindInside(reportDir_, nullptr, 0);
  serviceHelper_.SetReadOnly(readOnly_);
  // The folder's dictionary is known by the identity of the folder opened
  // just now; a writer's must be the folder it locked (a path moved in
  // between would give it another folder than the one it holds the lock of).
  FolderIdentity folderId;
  r = reportDir_.Identity(&folderId);
  if (Failed(r) || (!readOnly_ && !(folderId == folderLock_.Identity()))) {
    Shutdown();
    return LGV_E_CANNOT_OPEN;
  }
  // The global dictionary outlives this object when another service object
  // shares it, so its files are children of the host root, not of self_
  // (whose children the host closes at release).
  GlobalDictionaryFailure why;
  r = dictionary_.Acquire(&serviceHelper_, host::RootObj(), folder.c_str(), folderId, readOnly_, &why);
  if (Failed(r) && !readOnly_) {
    Shutdown();
    return LGV_E_CANNOT_OPEN;
  }
  if (Failed(r)) {
    // Damage stays in the file that holds it: an inspection still reads
    // every event and every segment's objects; only the global objects are
    // unavailable (their ids answer LGV_E_CANNOT_OPEN). A writer would set the
    // damaged file aside; a reader changes nothing.
    (void)host::Trace(self_, tessel::TRACE_ERROR,
                      "lgv\tInitialize: global dictionary %S cannot be opened read-only = %terr; global objects are "
                      "unavailable, events and segment objects are read",
                      why.file != nullptr ? why.file : u"g_objbt.dat", why.result);
  }

  char16_t name[2];
  FixedFolderName(0, name);
  r = InitDatabaseHelper(&databaseHelpers_[0], folder, name, 2);
  if (Failed(r)) {
    Shutdown();
    return LGV_E_CANNOT_OPEN;
  }
  tResult opened = OpenDatabase(&databaseHelpers_[0], &databases_[0], 1, dictionary_.Get(), !dictionary_.Held());
  // Without the global dictionary, a database 0 that cannot be opened either
  // is a folder with nothing to read.
  if (Failed(opened) && !dictionary_.Held()) opened = LGV_E_CANNOT_OPEN;
  hostObjectLow_ = kNone;
  hostObjectHigh_ = kNone;
  if (Succeeded(opened)) RegisterStartupObjects();
  if (Failed(opened)) {
    // A failed Initialize leaves nothing held: the host may or may not call Close.
    Shutdown();
    return opened;
  }
  state_ = State::kOpen;
  return opened;
}

void cLogvaneImpl::RegisterStartupObjects() {
  // On database 0, whose lookup dictionary is the global one: in a new
  // dictionary "System" and "Xev" become records 1 and 2. Their results do
  // not matter. A read-only service creates nothing and only looks the host
  // object up.
  logvane::iLogvane* api = this;
  const uint32_t create = readOnly_ ? 0 : 1;
  if (!readOnly_) {
    (void)api->FindObject(0, 1, u"System", -2, 1, 0, 0, 0, nullptr);
    (void)api->FindObject(0, 1, u"Xev", -2, 1, 0, 0, 0, nullptr);
  }
  // "%host%" is expanded by a message from a string object under this one.
  HostString text;
  tResult handled = 0;
  if (Failed(ExpandText("%host%", self_, nullptr, &text, &handled)) || handled != 1) return;
  uint64_t id = 0;
  // Only a found object becomes the host object: a failure's id 0, 0 would
  // turn the alias into id 0.
  if (Failed(api->FindObject(0, 1, text.c_str(), -2, create, 0, 0, 0, &id))) return;
  hostObjectLow_ = logvane::IdLow(id);
  hostObjectHigh_ = logvane::IdHigh(id);
}

tResult cLogvaneImpl::Close() {
  if (state_ == State::kOpen) state_ = State::kClosed;
  Shutdown();
  return LGV_OK;
}

void cLogvaneImpl::Shutdown() {
  if (registered_) {
    (void)self_->UnregisterMsgHandler(logvane::FLUSH_MESSAGE_CLASS, host::RootObj());
    registered_ = false;
  }
  // Databases close before the global dictionary goes: their segments name
  // it as lookup dictionary. Under the service lock, so that no open that
  // saw the service open can finish after this.
  cDynamicTable taken;
  {
    cLockGuard guard(lock_);
    for (uint32_t i = 0; i < logvane::FIXED_DATABASES; ++i) (void)CloseDatabase(&databases_[i]);
    dynamic_.MoveTo(&taken);
  }
  // Outside the service lock: a record that no running operation holds is
  // destroyed here, the others when their operation drops its reference.
  taken.Clear();
  // The dictionary and the folder lock stay held by any dynamic database
  // that a running operation still has; they go with its last reference.
  dictionary_.Release();
  folderLock_.Release();
  reportDir_.Close();
}

tResult cLogvaneImpl::OpenReportFolder(const HostString& folder) {
  // Resolved once: a link the operator made as the report folder is
  // followed here and never again; everything inside goes through it. A
  // writer running as root trusts only a folder of root's that no one else
  // may write (storage/trusted_folder.h). The check comes before anything
  // is made or locked: a refused path gets no folder and no lock of ours.
  std::string refused;
  int e = reportDir_.OpenReportFolder(folder.c_str(), !readOnly_, &refused);
  if (e == ENOENT && !readOnly_) {
    // Missing: made (all levels), then opened and checked again. A root
    // writer's check stopped at the first missing level, every level above
    // it trusted, so what is made is made in a trusted folder.
    tessel::iObj* path = nullptr;
    tResult r = host::NewString(self_, folder.c_str(), folder.length, tessel::STR_FLAG_PATH, &path);
    if (Failed(r)) return r;
    r = host::CreateFolder(path);
    (void)path->Close();
    if (Failed(r)) return r;
    refused.clear();
    e = reportDir_.OpenReportFolder(folder.c_str(), true, &refused);
  }
  if (e == EPERM && !refused.empty()) {
    (void)host::Trace(self_, tessel::TRACE_ERROR,
                      "lgv\tInitialize: report folder refused: %s; a writer running as root uses only a folder of "
                      "root's that no other user may write, on a path of such folders",
                      refused.c_str());
    return LGV_E_CANNOT_OPEN;
  }
  // One writer per report folder, locked before anything is created in it.
  if (!readOnly_) return folderLock_.Acquire(folder.c_str());
  return LGV_OK;
}

tResult cLogvaneImpl::ResolveReportFolder(HostString* out) {
  tResult r;
  if (!reportFolder_.empty()) {
    r = out->Assign(reportFolder_.chars, reportFolder_.length);
  } else {
    r = ExpandText("%Report%", host::RootObj(), self_, out, nullptr);
  }
  if (Failed(r)) return r;
  return AddSeparator(out);
}

tResult cLogvaneImpl::InitDatabaseHelper(cLogvaneHelperTessel* helper, const HostString& reportFolder,
                                         const char16_t* component, uint32_t units) {
  HostString path;
  tResult r = path.Assign(reportFolder.chars, reportFolder.length);
  if (Succeeded(r)) r = path.Append(component, units);
  if (Succeeded(r)) r = AddSeparator(&path);
  if (Failed(r)) return r;
  helper->SetReadOnly(readOnly_);
  helper->BindInside(reportDir_, component, units);
  if (!helper->Init(self_, path.c_str(), 0)) return LGV_E_CANNOT_OPEN;
  return LGV_OK;
}

tResult cLogvaneImpl::LookupDatabase(uint32_t index, cDatabaseRef* ref) {
  if (index < logvane::FIXED_DATABASES) {
    ref->SetFixed(&databases_[index]);
    return LGV_OK;
  }
  cLockGuard guard(lock_);
  cDynamicDatabase* record = dynamic_.At(index - logvane::FIRST_DYNAMIC_DATABASE);
  if (record == nullptr) return LGV_E_INVALID_ARG;
  // The reference is taken before the lock is left, so Close cannot destroy
  // the record under the operation.
  ref->SetDynamic(record);
  return LGV_OK;
}

void cLogvaneImpl::MapHostAlias(uint32_t* low, uint32_t* high) const {
  if (*low == logvane::HOST_OBJECT_ALIAS_LOW && *high == logvane::HOST_OBJECT_ALIAS_HIGH) {
    *low = hostObjectLow_;
    *high = hostObjectHigh_;
  }
}

bool cLogvaneImpl::Counted(uint32_t index, cEventDatabase* db) {
  return index != 0 && GetLimit(db, logvane::LIMIT_TOTAL_BYTES) == 0;
}

uint64_t cLogvaneImpl::TotalBytes(cEventDatabase* db) { return ReadTotals(db).bytes; }

tResult cLogvaneImpl::OpenFixedDatabase(uint32_t index, uint32_t recordSize) {
  if (index >= logvane::FIXED_DATABASES) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  if (state_ != State::kOpen) return LGV_E_INVALID_STATE;
  cEventDatabase* db = &databases_[index];
  {
    // An open database keeps its helper: binding the helper again would
    // replace the folder string under the database's running operations.
    cLockGuard dbGuard(db->lock);
    if (db->open) return LGV_E_ALREADY_DONE;
  }
  HostString folder;
  tResult r = ResolveReportFolder(&folder);
  if (Failed(r)) return r;
  char16_t name[2];
  FixedFolderName(index, name);
  r = InitDatabaseHelper(&databaseHelpers_[index], folder, name, 2);
  if (Failed(r)) return LGV_E_CANNOT_OPEN;
  if (readOnly_) {
    // Opening a database that does not exist would create it.
    if (!HoldsDatabaseFiles(&databaseHelpers_[index])) return LGV_E_PROHIBITED;
  }
  r = OpenDatabase(&databaseHelpers_[index], db, recordSize, dictionary_.Get(), !dictionary_.Held());
  if (r != LGV_E_ALREADY_DONE && Counted(index, db)) serviceBytes_ += TotalBytes(db);
  return r;
}

cEventDatabase* cLogvaneImpl::AppendTarget(uint32_t index) {
  if (index < logvane::FIXED_DATABASES) return &databases_[index];
  cDynamicDatabase* entry = dynamic_.At(index - logvane::FIRST_DYNAMIC_DATABASE);
  return entry == nullptr ? nullptr : &entry->database;
}

tResult cLogvaneImpl::AddEvent(uint32_t index, const void* record, uint32_t length, uint64_t* eventId) {
  (void)host::Trace(self_, tessel::TRACE_DETAIL, "lgv\tLogvane::AddEvent Database - %X", index);
  if (index == 0) return LGV_E_NOT_SUPPORTED;
  if (readOnly_) return LGV_E_PROHIBITED;
  cLockGuard guard(lock_);
  cEventDatabase* db = AppendTarget(index);
  if (db == nullptr) return LGV_E_INVALID_ARG;
  // The budget's bracket (the member's bytes out before, back in after)
  // comes from the append's own hold of the database lock: one acquisition
  // instead of three, and no other change of the totals can fall between.
  uint64_t position = 0;
  AppendTotals totals;
  tResult r = AppendEvent(db, record, length, &position, &totals);
  if (totals.totalBytesLimit == 0) {  // a member: index is not 0 here
    serviceBytes_ = serviceBytes_ - totals.bytesBefore + totals.bytesAfter;
    if (serviceBudget_ != 0) (void)EnforceServiceBudget();
  }
  if (eventId != nullptr && Succeeded(r)) {
    uint32_t low = logvane::IdLow(position);
    uint32_t high = logvane::PackHigh(index, logvane::IdHigh(position));
    *eventId = logvane::MakeId(low, high);
  }
  return r;
}

}  // namespace lgv
