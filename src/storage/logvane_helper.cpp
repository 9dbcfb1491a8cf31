#include "storage/logvane_helper.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/host_facade.h"
#include "storage/data_source_al_file.h"
#include "storage/errno_result.h"
#include "storage/failure_reason.h"
#include "storage/file_naming.h"
#include "storage/folder_listing.h"
#include "storage/own_files.h"
#include "storage/scratch_block.h"
#include "storage/system_time.h"
#include "storage/upper_case.h"
#include "storage/utf8.h"
#include "storage/wildcard_match.h"

namespace lgv {
namespace {

// Scratch room for a path: (folder + name) x 2 bytes and the slack the
// callers reserve (128 for opening and measuring, 552 for deleting, room for
// any name a listing can return).
constexpr size_t OPEN_SLACK = 128;
constexpr size_t DELETE_SLACK = 552;

inline size_t ScratchBytes(uint32_t folderUnits, uint32_t nameUnits, size_t slack) {
  return (size_t(folderUnits) + nameUnits) * 2 + slack;
}

// Closes a host object when it goes out of scope, unless released.
class cObjectGuard {
 public:
  cObjectGuard() = default;
  ~cObjectGuard() {
    if (obj != nullptr) (void)obj->Close();
  }
  cObjectGuard(const cObjectGuard&) = delete;
  cObjectGuard& operator=(const cObjectGuard&) = delete;
  tessel::iObj* release() {
    tessel::iObj* o = obj;
    obj = nullptr;
    return o;
  }
  tessel::iObj* obj = nullptr;
};

// The path of a name and id as the operating system takes it: the UTF-16
// path in a scratch block, then its UTF-8 form split at the last separator
// into the folder and the name (or mask) part.
class cSystemPath {
 public:
  cSystemPath(cLogvaneHelper& helper, const HostString& folder, const char16_t* name, uint32_t id, size_t slack)
      : wide_(helper, ScratchBytes(folder.length, TextUnits(name), slack)), narrow_(helper, Utf8Room(folder, name, id)) {
    if (!wide_ || !narrow_) return;
    uint32_t units = BuildNamedPath(folder.c_str(), folder.length, name, TextUnits(name), id, wide_.as<char16_t>());
    char* p = narrow_.as<char>();
    size_t bytes = utf8::FromUtf16(wide_.as<char16_t>(), units, p);
    p[bytes] = 0;
    char* slash = std::strrchr(p, '/');
    if (slash == nullptr) return;  // not reached: the separator is always put in
    leaf_ = slash + 1;
    if (slash == p) {
      dir_ = "/";
    } else {
      *slash = 0;
      dir_ = p;
    }
    // The whole path is still wanted for a direct stat: keep a copy after it.
    full_ = p + bytes + 1;
    std::memcpy(full_, dir_, std::strlen(dir_));
    size_t d = std::strlen(dir_);
    full_[d] = '/';
    std::memcpy(full_ + d + 1, leaf_, std::strlen(leaf_) + 1);
    ok_ = true;
  }

  bool ok() const { return ok_; }
  bool outOfMemory() const { return !wide_ || !narrow_; }
  // What a caller answers when the path could not be built, or LGV_OK.
  tResult Status() const { return outOfMemory() ? LGV_E_OUT_OF_MEMORY : ok_ ? LGV_OK : LGV_E_UNEXPECTED; }
  const char* dir() const { return dir_; }
  const char* leaf() const { return leaf_; }
  const char* full() const { return full_; }

 private:
  static size_t Utf8Room(const HostString& folder, const char16_t* name, uint32_t id) {
    // Each UTF-16 unit takes at most 3 UTF-8 bytes; the path twice, zeros included.
    return (size_t(NamedPathUnits(folder.length, TextUnits(name), id)) * 3 + 2) * 2;
  }

  cScratchBlock wide_;
  cScratchBlock narrow_;
  const char* dir_ = nullptr;
  const char* leaf_ = nullptr;
  char* full_ = nullptr;
  bool ok_ = false;
};

// A stat or listing failure of a lookup: a missing file or folder is
// LGV_E_NOT_FOUND, anything else LGV_E_UNEXPECTED with its reason traced.
tResult LookupFailure(int err, const char* verb, const char* path) {
  if (err == ENOENT || err == ENOTDIR) return LGV_E_NOT_FOUND;
  TraceOsFailure(nullptr, verb, path, err);
  return LGV_E_UNEXPECTED;
}

// Hands visit(entry) the folder entries path names: for a plain leaf the
// one entry (a single stat, whatever the folder holds), for a wildcard leaf
// each matching entry of the folder until visit returns false.
// LGV_E_NOT_FOUND when nothing matches.
template <typename Visit>
tResult VisitEntries(const cSystemPath& path, Visit&& visit) {
  FolderEntry entry;
  if (!HasWildcard(path.leaf())) {
    int err = StatEntry(AT_FDCWD, path.full(), &entry);
    if (err != 0) return LookupFailure(err, "examine", path.full());
    (void)visit(entry);
    return LGV_OK;
  }
  cFolderListing listing;
  int err = listing.Open(path.dir());
  if (err != 0) return LookupFailure(err, "list", path.dir());
  bool any = false;
  while (listing.Next(path.leaf(), &entry, &err)) {
    any = true;
    if (!visit(entry)) return LGV_OK;
  }
  if (err != 0) {
    TraceOsFailure(nullptr, "list", path.dir(), err);
    return LGV_E_UNEXPECTED;
  }
  return any ? LGV_OK : LGV_E_NOT_FOUND;
}

// Whether an entry to be deleted is a folder (kept) or a file (deleted).
// A symbolic link whose target cannot be reached (a loop, a folder without
// access) is judged by the link itself, so that it goes like any file and
// the deletion carries on past it. 0, or the errno (ENOENT: gone already).
int DirectoryForDelete(int dirfd, const char* name, bool* directory) {
  FolderEntry entry;
  int err = StatEntry(dirfd, name, &entry);
  if (err == 0) {
    *directory = entry.directory;
    return 0;
  }
  if (err == ENOENT) return err;
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *directory = S_ISDIR(st.st_mode);
  return 0;
}

// TraceOsFailure for the entry name of folder dir.
void TraceEntryFailure(tessel::iObj* obj, const char* verb, const char* dir, const char* name, int err) {
  if (!host::TraceWanted(tessel::TRACE_ERROR)) return;
  const size_t d = std::strlen(dir), n = std::strlen(name);
  char* full = static_cast<char*>(std::malloc(d + n + 2));
  if (full == nullptr) return TraceOsFailure(obj, verb, name, err);
  std::memcpy(full, dir, d);
  full[d] = '/';
  std::memcpy(full + d + 1, name, n + 1);
  TraceOsFailure(obj, verb, full, err);
  std::free(full);
}

// Reads a string object's whole text into dst; dst is emptied on failure.
tResult ReadBack(tessel::iObj* stringObject, HostString& dst) {
  tessel::iString* face = host::StringFace(stringObject);
  if (face == nullptr) {
    dst.Clear();
    return LGV_E_NO_INTERFACE;
  }
  uint32_t bytes = 0;
  tResult r = face->GetLength(tessel::CP_UTF16, &bytes);
  if (r >= 0) r = dst.Reserve(bytes / 2);
  uint32_t moved = 0;
  if (r >= 0) r = face->CopyText(dst.chars, (dst.capacity + 1) * 2, tessel::CP_UTF16, 0, 0xFFFF, &moved);
  if (r < 0) {
    dst.Clear();
    return r;
  }
  dst.length = moved / 2 <= dst.capacity ? moved / 2 : dst.capacity;
  dst.chars[dst.length] = 0;
  return LGV_OK;
}

bool HasWildcard16(const char16_t* text) {
  for (; *text != 0; ++text) {
    if (*text == u'*') return true;
  }
  return false;
}

bool HasSeparator(const char16_t* text) {
  for (; *text != 0; ++text) {
    if (*text == PATH_SEPARATOR) return true;
  }
  return false;
}

}  // namespace

bool cLogvaneHelperTessel::Init(tessel::iObj* parent, const char16_t* folder, uint8_t wipe) {
  if (parent == nullptr || folder == nullptr) return false;
  parent_ = parent;
  if (folder_.Assign(folder) < 0) {
    folder_.Clear();
    return false;
  }
  if (folder_.empty()) return false;

  tessel::iObj* str = nullptr;
  if (host::NewString(host::RootObj(), folder_.chars, folder_.length, tessel::STR_FLAG_PATH, &str) < 0 ||
      str == nullptr) {
    // No string object, nothing to read back: the helper stays without a folder.
    folder_.Clear();
    return true;
  }
  cObjectGuard guard;
  guard.obj = str;
  // The folder-creation call may rewrite the text; whatever it leaves is the folder.
  tResult made = readOnly_ ? LGV_OK : host::CreateFolder(str);
  (void)ReadBack(str, folder_);
  if (made < 0 && host::TraceWanted(tessel::TRACE_ERROR)) {
    // The host's function gives a code, not an errno: the code is the reason.
    cSystemPath path(*this, folder_, u"", 0, OPEN_SLACK);
    TraceCodeFailure(parent_, "create folder", path.ok() ? path.dir() : "", made);
  }

  if (wipe != 0 && !readOnly_) (void)DeleteFiles(u"*.*", 0);
  return true;
}

uint64_t cLogvaneHelperTessel::GetTimeUtc() { return UtcNow(); }

uint64_t cLogvaneHelperTessel::GetTimeLocal() { return LocalNow(); }

tResult cLogvaneHelperTessel::Reserved(void*, void*, void*) { return LGV_E_NOT_IMPLEMENTED; }

tResult cLogvaneHelperTessel::OpenFile(const char16_t* name, uint32_t id, uint8_t create, uint8_t writable,
                                       cStoreFile** out) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (name == nullptr || out == nullptr) return LGV_E_INVALID_ARG;
  if (parent_ == nullptr) return LGV_E_DB_NOT_OPEN;
  uint32_t nameUnits = TextUnits(name);
  cScratchBlock path(*this, ScratchBytes(folder_.length, nameUnits, OPEN_SLACK));
  if (!path) return LGV_E_OUT_OF_MEMORY;
  uint32_t units = BuildNamedPath(folder_.chars, folder_.length, name, nameUnits, id, path.as<char16_t>());

  if (readOnly_) {
    create = 0;
    writable = 0;
  }
  uint32_t accessMode = writable ? tessel::ACCESS_READ_WRITE : tessel::ACCESS_READ;
  uint32_t openMode = (create ? tessel::OPEN_CREATE : tessel::OPEN_EXISTING) +
                      (writable ? 0u : tessel::OPEN_FLAG_NOT_WRITABLE) + tessel::OPEN_FLAG_ALWAYS;

  // The host file object, step by step; the first failure is the result.
  // The string object is closed in every case, a half-made file object too.
  cObjectGuard str;
  tResult r = host::NewString(host::RootObj(), path.as<char16_t>(), units, tessel::STR_FLAG_PATH, &str.obj);
  if (r < 0) return r;
  cObjectGuard file;
  r = parent_->CreateChild(tessel::IID_FILE, tessel::PID_FILE, &file.obj);
  if (r < 0) return r;
  if (file.obj == nullptr) return LGV_E_UNEXPECTED;
  {
    tessel::iString* face = host::StringFace(str.obj);
    if (face == nullptr) return LGV_E_NO_INTERFACE;
    uint32_t bytes = 0;
    r = face->GetLength(tessel::CP_UTF16, &bytes);
    if (r < 0) return r;
    // The path block has room for the text as built; a text the host made
    // longer gets a block of its own.
    size_t room = size_t(bytes) + 2;
    cScratchBlock longer(*this, room > path.bytes() ? room : 0);
    void* buffer = room > path.bytes() ? longer.as<void>() : path.as<void>();
    if (buffer == nullptr) return LGV_E_OUT_OF_MEMORY;
    uint32_t moved = 0;
    r = face->CopyText(buffer, static_cast<uint32_t>(room), tessel::CP_UTF16, 0, 0xFFFF, &moved);
    if (r < 0) return r;
    r = file.obj->PropSet(tessel::PROP_FILE_NAME, buffer, moved);
    if (r < 0) return r;
  }
  r = file.obj->PropSet(tessel::PROP_FILE_OPEN_MODE, &openMode, sizeof openMode);
  if (r < 0) return r;
  r = file.obj->PropSet(tessel::PROP_FILE_ACCESS_MODE, &accessMode, sizeof accessMode);
  if (r < 0) return r;
  r = file.obj->CreateDone();
  if (r < 0) {
    // A missing file is an answer when none was to be made, not a failure.
    if (create || r != LGV_E_NOT_FOUND) TraceFileFailure(file.obj, "open", writable ? " for writing" : " for reading", r);
    return r;
  }

  alFile* access = alFile::Create(file.obj, true);
  if (access == nullptr) return host::FileFace(file.obj) == nullptr ? LGV_E_NO_INTERFACE : LGV_E_OUT_OF_MEMORY;
  (void)file.release();  // the record owns the object now

  qel::IDataSource* source = nullptr;
  r = qel::DataSource_alFile::Make(access, &source);
  if (r < 0) {
    access->Release();
    return r;
  }
  cStoreFile* opened = new (std::nothrow) cStoreFile;
  if (opened == nullptr) {
    source->Release();
    access->Release();
    return LGV_E_OUT_OF_MEMORY;
  }
  opened->source = source;
  opened->second = nullptr;
  opened->access = access;
  *out = opened;
  return LGV_OK;
}

tResult cLogvaneHelperTessel::DeleteFiles(const char16_t* mask, uint32_t id) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (mask == nullptr) return LGV_E_INVALID_ARG;
  if (readOnly_) return LGV_E_PROHIBITED;
  cSystemPath path(*this, folder_, mask, id, DELETE_SLACK);
  if (path.outOfMemory()) return LGV_E_OUT_OF_MEMORY;
  if (!path.ok()) return LGV_E_UNEXPECTED;

  if (!HasWildcard(path.leaf())) {
    // One file: no listing of the folder needed.
    // A path that cannot be examined at all matches nothing.
    bool directory = false;
    if (DirectoryForDelete(AT_FDCWD, path.full(), &directory) != 0 || directory) return LGV_OK;
    int err = RemoveFileAt(AT_FDCWD, path.full());
    if (err == 0 || err == ENOENT) return LGV_OK;
    TraceOsFailure(parent_, "delete", path.full(), err);
    return LGV_E_DELETE_FAILED;
  }
  cFolderListing listing;
  if (int err = listing.Open(path.dir()); err != 0) {
    // Nothing to delete in a missing folder; any other reason is worth a line.
    if (err != ENOENT) TraceOsFailure(parent_, "list", path.dir(), err);
    return LGV_OK;
  }
  tResult result = LGV_OK;
  // By name, not by cFolderListing::Next: an entry that cannot be examined
  // must not end the deletion of the others.
  const char* name = nullptr;
  int err = 0;
  while (listing.NextName(&name, &err)) {
    if (!MatchMask(path.leaf(), name)) continue;
    bool directory = false;
    int e = DirectoryForDelete(listing.Fd(), name, &directory);
    if (e == ENOENT || (e == 0 && directory)) continue;
    if (e == 0) e = RemoveFileAt(listing.Fd(), name);
    if (e != 0 && e != ENOENT) {
      result = LGV_E_DELETE_FAILED;
      TraceEntryFailure(parent_, "delete", path.dir(), name, e);
    }
  }
  return result;
}

tResult cLogvaneHelperTessel::SetAsideFile(const char16_t* name, uint32_t id) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (name == nullptr || HasWildcard16(name) || HasSeparator(name)) return LGV_E_INVALID_ARG;
  if (readOnly_) return LGV_E_PROHIBITED;
  cSystemPath path(*this, folder_, name, id, OPEN_SLACK);
  tResult r = path.Status();
  if (r != LGV_OK) return r;
  if (!IsLiveOwnFileName(path.leaf())) return LGV_E_INVALID_ARG;
  const int dirfd = ::open(path.dir(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    const int err = errno;
    TraceOsFailure(parent_, "open folder", path.dir(), err);
    return ResultFromErrno(err);
  }
  const int err = SetAsideAt(dirfd, path.leaf(), nullptr);
  ::close(dirfd);
  if (err != 0 && err != EEXIST) TraceOsFailure(parent_, "set aside", path.full(), err);
  if (err == EEXIST) return LGV_E_OUT_OF_SPACE;
  return err == 0 ? LGV_OK : ResultFromErrno(err);
}

void* cLogvaneHelperTessel::Alloc(size_t bytes) { return std::calloc(bytes != 0 ? bytes : 1, 1); }

void cLogvaneHelperTessel::Free(void* block) { std::free(block); }

bool cLogvaneHelperTessel::WideToUtf8(const char16_t* text, uint32_t byteLength, char* out, uint32_t capacity,
                                      uint32_t* count) {
  if (count != nullptr) *count = 0;
  uint32_t units = byteLength / 2;
  if (text == nullptr || units == 0) return false;
  size_t needed = utf8::MeasureFromUtf16(text, units);
  if (needed > 0xFFFFFFFFu) return false;
  if (capacity != 0) {
    if (out == nullptr || needed > capacity) return false;
    (void)utf8::FromUtf16(text, units, out);
  }
  if (count != nullptr) *count = static_cast<uint32_t>(needed);
  return needed != 0;
}

bool cLogvaneHelperTessel::Utf8ToWide(const char* text, uint32_t byteLength, char16_t* out, uint32_t capacity,
                                      uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (text == nullptr || byteLength == 0) return false;
  size_t needed = utf8::MeasureToUtf16(text, byteLength);
  if (needed > 0x7FFFFFFFu) return false;
  if (capacity != 0) {
    if (out == nullptr || needed > capacity) return false;
    (void)utf8::ToUtf16(text, byteLength, out);
  }
  if (count != nullptr) *count = static_cast<uint32_t>(needed * 2);
  return needed != 0;
}

uint32_t cLogvaneHelperTessel::UpperCase(char16_t* chars, uint32_t count) { return UpperCaseUnits(chars, count); }

tResult cLogvaneHelperTessel::GetFileCreationTime(const char16_t* name, uint32_t id, uint64_t* out) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (name == nullptr || out == nullptr) return LGV_E_INVALID_ARG;
  cSystemPath path(*this, folder_, name, id, OPEN_SLACK);
  tResult r = path.Status();
  if (r != LGV_OK) return r;

  // The first entry that matches.
  int64_t seconds = 0;
  r = VisitEntries(path, [&](const FolderEntry& entry) {
    seconds = entry.creationSeconds;
    return false;
  });
  if (r != LGV_OK) return r;
  *out = TimeFromUnixSeconds(seconds);
  return LGV_OK;
}

tResult cLogvaneHelperTessel::GetFilesSize(const char16_t* mask, uint32_t id, uint64_t* out) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (mask == nullptr || out == nullptr) return LGV_E_INVALID_ARG;
  *out = 0;
  cSystemPath path(*this, folder_, mask, id, OPEN_SLACK);
  tResult r = path.Status();
  if (r != LGV_OK) return r;

  // Folders that match count nothing.
  uint64_t total = 0;
  r = VisitEntries(path, [&](const FolderEntry& entry) {
    if (!entry.directory) total += entry.size;
    return true;
  });
  if (r != LGV_OK) return r;
  *out = total;
  return LGV_OK;
}

tResult cLogvaneHelperTessel::ListSegmentFiles(const char16_t* name, const char16_t* mask, cSegmentListing* out) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (name == nullptr || mask == nullptr || out == nullptr) return LGV_E_INVALID_ARG;
  if (HasSeparator(name) || HasWildcard16(name) || HasSeparator(mask)) return LGV_E_INVALID_ARG;
  // Id 0 puts no prefix in: the leaf of each path is the name or mask as the
  // listing compares it, the folder part is the same for both.
  cSystemPath namePath(*this, folder_, name, 0, OPEN_SLACK);
  cSystemPath maskPath(*this, folder_, mask, 0, OPEN_SLACK);
  if (namePath.outOfMemory() || maskPath.outOfMemory()) return LGV_E_OUT_OF_MEMORY;
  if (!namePath.ok() || !maskPath.ok()) return LGV_E_UNEXPECTED;
  return out->Take(namePath.dir(), namePath.leaf(), maskPath.leaf());
}

}  // namespace lgv
