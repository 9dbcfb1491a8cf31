#include "storage/logvane_helper.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "base/errno_result.h"
#include "host/host_facade.h"
#include "storage/data_source_al_file.h"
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

// Scratch room for the path of a file the host opens: (folder + name) x 2
// bytes and the slack the caller reserves.
constexpr size_t OPEN_SLACK = 128;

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

// The folder's path in UTF-8, with leaf behind it when given: for messages
// on a failure path only (empty when memory is short).
std::string MessagePath(const HostString& folder, const char* leaf) noexcept {
  try {
    std::string text(utf8::MeasureFromUtf16(folder.chars, folder.length), '\0');
    if (!text.empty()) (void)utf8::FromUtf16(folder.chars, folder.length, text.data());
    if (leaf != nullptr) {
      if (text.empty() || text.back() != '/') text += '/';
      text += leaf;
    }
    return text;
  } catch (...) {
    return std::string();
  }
}

// A stat or listing failure of a lookup: a missing file or folder is
// LGV_E_NOT_FOUND, anything else LGV_E_UNEXPECTED with its reason traced.
tResult LookupFailure(int err, const char* verb, const HostString& folder, const char* leaf) {
  if (err == ENOENT || err == ENOTDIR) return LGV_E_NOT_FOUND;
  TraceOsFailure(nullptr, verb, MessagePath(folder, leaf).c_str(), err);
  return LGV_E_UNEXPECTED;
}

// Hands visit(entry) the entries of the folder dirfd that leaf names: for
// a plain leaf the one entry (a single stat, whatever the folder holds), for
// a wildcard leaf each matching entry of the folder until visit returns
// false. Links are not followed (folder_listing.h). LGV_E_NOT_FOUND when
// nothing matches.
template <typename Visit>
tResult VisitEntries(int dirfd, const HostString& folder, const char* leaf, Visit&& visit) {
  FolderEntry entry;
  if (!HasWildcard(leaf)) {
    int err = StatEntry(dirfd, leaf, &entry);
    if (err != 0) return LookupFailure(err, "examine", folder, leaf);
    (void)visit(entry);
    return LGV_OK;
  }
  cFolderListing listing;
  int err = listing.OpenAt(dirfd);
  if (err != 0) return LookupFailure(err, "list", folder, nullptr);
  bool any = false;
  while (listing.Next(leaf, &entry, &err)) {
    any = true;
    if (!visit(entry)) return LGV_OK;
  }
  if (err != 0) {
    TraceOsFailure(nullptr, "list", MessagePath(folder, nullptr).c_str(), err);
    return LGV_E_UNEXPECTED;
  }
  return any ? LGV_OK : LGV_E_NOT_FOUND;
}

// Whether the entry name of the folder dirfd is one of ours to delete: an
// own name (own_files.h) on a regular file. A link, a folder, anything else
// in its place, and every other name, belong to someone else. 0 with
// *ours set, or the errno (ENOENT: gone already).
int OursToDelete(int dirfd, const char* name, bool* ours) {
  *ours = false;
  if (!IsOwnFileName(name)) return 0;
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  *ours = S_ISREG(st.st_mode);
  return 0;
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

// The name of an entry of the folder as the operating system takes it: the
// UTF-8 form of ("%08X_" of a non-zero id) + name, in a scratch block. A
// name holding a separator names no entry of this folder.
class cLeaf {
 public:
  cLeaf(cLogvaneHelper& helper, const char16_t* name, uint32_t id)
      : separator_(HasSeparator(name)), block_(helper, size_t(TextUnits(name)) * 3 + SEGMENT_PREFIX_UNITS + 1) {
    if (!block_ || separator_) return;
    char* p = block_.as<char>();
    size_t n = 0;
    if (id != 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      for (int shift = 28; shift >= 0; shift -= 4) p[n++] = kHex[(id >> shift) & 0xF];
      p[n++] = '_';
    }
    n += utf8::FromUtf16(name, TextUnits(name), p + n);
    p[n] = 0;
  }
  // What a caller answers when the leaf could not be made, or LGV_OK.
  tResult Status() const { return separator_ ? LGV_E_INVALID_ARG : !block_ ? LGV_E_OUT_OF_MEMORY : LGV_OK; }
  const char* c_str() const { return block_.as<char>(); }

 private:
  bool separator_;
  cScratchBlock block_;
};

}  // namespace

void cLogvaneHelperTessel::BindInside(const cFolderHandle& base, const char16_t* child, uint32_t units) {
  bound_ = true;
  baseFd_ = base.Fd();
  baseError_ = base.IsOpen() ? 0 : base.Error();
  child_.Clear();
  if (child != nullptr && units != 0 && Failed(child_.Assign(child, units))) {
    // Without its name the folder cannot be found: never the base instead.
    child_.Clear();
    baseFd_ = -1;
    baseError_ = ENOMEM;
  }
}

tResult cLogvaneHelperTessel::FolderResult() const {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  return dir_.IsOpen() ? LGV_OK : FolderFailure(dir_.Error());
}

bool cLogvaneHelperTessel::Init(tessel::iObj* parent, const char16_t* folder, uint8_t wipe) {
  // A binding serves one Init: the base descriptor is not ours to keep.
  const bool bound = bound_;
  bound_ = false;
  dir_.Close();
  madeFolder_ = false;
  if (parent == nullptr || folder == nullptr) return false;
  parent_ = parent;
  if (folder_.Assign(folder) < 0) {
    folder_.Clear();
    return false;
  }
  if (folder_.empty()) return false;

  if (bound) {
    // Inside a folder already open: the text is only the folder's name for
    // messages; the folder is what the base descriptor holds under child.
    if (baseFd_ < 0) {
      dir_.Fail(baseError_);
    } else if (child_.empty()) {
      (void)dir_.OpenSame(baseFd_);
    } else {
      cLeaf name(*this, child_.c_str(), 0);
      if (Failed(name.Status())) {
        dir_.Fail(name.Status() == LGV_E_OUT_OF_MEMORY ? ENOMEM : EINVAL);
      } else {
        const int err = dir_.OpenInside(baseFd_, name.c_str(), !readOnly_, &madeFolder_);
        if (err != 0 && !(readOnly_ && err == ENOENT))
          TraceOsFailure(parent_, readOnly_ ? "open folder" : "open or create folder",
                         MessagePath(folder_, nullptr).c_str(), err);
      }
    }
  } else {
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
    // The host's function gives a code, not an errno: the code is the reason.
    if (made < 0) TraceCodeFailure(parent_, "create folder", MessagePath(folder_, nullptr).c_str(), made);
    // The path is resolved here, once; nothing inside is followed later.
    if (!folder_.empty()) (void)dir_.OpenPath(folder_.c_str());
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
  // The file is opened inside the folder's descriptor: one entry of it.
  if (HasSeparator(name) || name[0] == 0) return LGV_E_INVALID_ARG;
  if (!dir_.IsOpen()) return FolderFailure(dir_.Error());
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
  {
    // The host opens the name's last component inside this folder and
    // refuses a link there; the full name stays for its messages.
    const int32_t folderFd = dir_.Fd();
    r = file.obj->PropSet(tessel::PROP_FILE_FOLDER_FD, &folderFd, sizeof folderFd);
    if (r < 0) return r;
  }
  r = file.obj->PropSet(tessel::PROP_FILE_OPEN_MODE, &openMode, sizeof openMode);
  if (r < 0) return r;
  r = file.obj->PropSet(tessel::PROP_FILE_ACCESS_MODE, &accessMode, sizeof accessMode);
  if (r < 0) return r;
  r = file.obj->CreateDone();
  if (r < 0) {
    // A missing file is an answer when none was to be made, not a failure.
    if (create || r != LGV_E_NOT_FOUND)
      TraceFileFailure(file.obj, "open", writable ? " for writing" : " for reading", r);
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
  cLeaf leaf(*this, mask, id);
  if (leaf.Status() == LGV_E_OUT_OF_MEMORY) return LGV_E_OUT_OF_MEMORY;
  // A mask naming another folder, or a folder that could not be opened
  // (missing, a link in its place), holds nothing of ours to delete.
  if (Failed(leaf.Status()) || !dir_.IsOpen()) return LGV_OK;

  if (!HasWildcard(leaf.c_str())) {
    // One file: no listing of the folder needed.
    bool ours = false;
    int err = OursToDelete(dir_.Fd(), leaf.c_str(), &ours);
    if (err != 0 || !ours) return LGV_OK;  // an entry that cannot be examined matches nothing
    err = RemoveFileAt(dir_.Fd(), leaf.c_str());
    if (err == 0 || err == ENOENT) return LGV_OK;
    TraceOsFailure(parent_, "delete", MessagePath(folder_, leaf.c_str()).c_str(), err);
    return LGV_E_DELETE_FAILED;
  }
  cFolderListing listing;
  if (int err = listing.OpenAt(dir_.Fd()); err != 0) {
    // Nothing to delete in a missing folder; any other reason is worth a line.
    if (err != ENOENT) TraceOsFailure(parent_, "list", MessagePath(folder_, nullptr).c_str(), err);
    return LGV_OK;
  }
  tResult result = LGV_OK;
  // By name, not by cFolderListing::Next: an entry that cannot be examined
  // must not end the deletion of the others.
  const char* name = nullptr;
  int err = 0;
  while (listing.NextName(&name, &err)) {
    if (!MatchMask(leaf.c_str(), name)) continue;
    bool ours = false;
    int e = OursToDelete(listing.Fd(), name, &ours);
    if (e == 0 && !ours) continue;
    if (e == 0) e = RemoveFileAt(listing.Fd(), name);
    if (e != 0 && e != ENOENT) {
      result = LGV_E_DELETE_FAILED;
      TraceOsFailure(parent_, "delete", MessagePath(folder_, name).c_str(), e);
    }
  }
  return result;
}

tResult cLogvaneHelperTessel::DeleteFileDeferred(const char16_t* name, uint32_t id, cDeferredClose* closer,
                                                 bool freeInSteps) {
  if (closer == nullptr || name == nullptr || HasWildcard16(name)) return DeleteFiles(name, id);
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (readOnly_) return LGV_E_PROHIBITED;
  cLeaf leaf(*this, name, id);
  if (leaf.Status() == LGV_E_OUT_OF_MEMORY) return LGV_E_OUT_OF_MEMORY;
  if (Failed(leaf.Status()) || !dir_.IsOpen() || !IsOwnFileName(leaf.c_str())) return LGV_OK;
  // O_NOFOLLOW refuses a link; O_NONBLOCK keeps a FIFO from waiting. What
  // opened must be a regular file, or it is someone else's.
  // Freeing in steps shortens the file, which needs it open for writing; a
  // file that refuses that is freed whole by its close, as before.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = freeInSteps ? ::openat(dir_.Fd(), leaf.c_str(), O_RDWR | kFlags) : -1;
  if (fd < 0) {
    const bool refused = errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY;
    if (!freeInSteps || refused) fd = ::openat(dir_.Fd(), leaf.c_str(), O_RDONLY | kFlags);
    freeInSteps = false;
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ELOOP) return LGV_OK;
    return DeleteFiles(name, id);  // out of descriptors or the like: the plain way
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    (void)::close(fd);
    return LGV_OK;
  }
  const int err = RemoveFileAt(dir_.Fd(), leaf.c_str());
  closer->Hand(fd, freeInSteps);
  if (err == 0 || err == ENOENT) return LGV_OK;
  TraceOsFailure(parent_, "delete", MessagePath(folder_, leaf.c_str()).c_str(), err);
  return LGV_E_DELETE_FAILED;
}

tResult cLogvaneHelperTessel::OpenForReading(const char16_t* name, uint32_t id, cReadDescriptor* out) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (name == nullptr || out == nullptr || HasWildcard16(name)) return LGV_E_INVALID_ARG;
  cLeaf leaf(*this, name, id);
  tResult r = leaf.Status();
  if (r != LGV_OK) return r;
  if (!dir_.IsOpen()) return FolderFailure(dir_.Error());
  // O_NONBLOCK: a FIFO put in the file's place does not make the open wait
  // (and its reads then fail); a regular file reads as without it.
  int fd;
  do {
    fd = ::openat(dir_.Fd(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return LGV_E_NOT_FOUND;
    if (err == ELOOP) return LGV_E_INVALID_TYPE;
    TraceOsFailure(parent_, "open for reading", MessagePath(folder_, leaf.c_str()).c_str(), err);
    return ResultFromErrno(err);
  }
  out->Adopt(fd);
  return LGV_OK;
}

tResult cLogvaneHelperTessel::SetAsideFile(const char16_t* name, uint32_t id, unsigned* copy) {
  if (folder_.empty()) return LGV_E_DB_NOT_OPEN;
  if (name == nullptr || HasWildcard16(name) || HasSeparator(name)) return LGV_E_INVALID_ARG;
  if (readOnly_) return LGV_E_PROHIBITED;
  cLeaf leaf(*this, name, id);
  tResult r = leaf.Status();
  if (r != LGV_OK) return r;
  if (!IsLiveOwnFileName(leaf.c_str())) return LGV_E_INVALID_ARG;
  if (!dir_.IsOpen()) return FolderFailure(dir_.Error());
  // Only our own file moves: a link or a folder in its place is left as it is.
  struct stat st {};
  if (::fstatat(dir_.Fd(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return ResultFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return LGV_E_INVALID_TYPE;
  const int err = SetAsideAt(dir_.Fd(), leaf.c_str(), copy);
  if (err != 0 && err != EEXIST) TraceOsFailure(parent_, "set aside", MessagePath(folder_, leaf.c_str()).c_str(), err);
  if (err == EEXIST) return LGV_E_OUT_OF_SPACE;
  return err == 0 ? LGV_OK : ResultFromErrno(err);
}

tResult cLogvaneHelperTessel::HoldsForeignEntries(bool* foreign) {
  if (foreign == nullptr) return LGV_E_INVALID_ARG;
  *foreign = false;
  tResult r = FolderResult();
  if (Failed(r)) return r;
  cFolderListing listing;
  int err = listing.OpenAt(dir_.Fd());
  if (err != 0) return ResultFromErrno(err);
  const char* name = nullptr;
  while (listing.NextName(&name, &err)) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    // The record layout is ours though nothing deletes it.
    if (IsKeptFileName(name)) continue;
    bool ours = false;
    const int e = OursToDelete(listing.Fd(), name, &ours);
    if (e == ENOENT) continue;
    if (e != 0) return ResultFromErrno(e);
    if (!ours) {
      *foreign = true;
      return LGV_OK;
    }
  }
  return err != 0 ? ResultFromErrno(err) : LGV_OK;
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
  cLeaf leaf(*this, name, id);
  tResult r = leaf.Status();
  if (r != LGV_OK) return r;
  if (!dir_.IsOpen()) return FolderFailure(dir_.Error());

  // The first entry that matches.
  int64_t seconds = 0;
  r = VisitEntries(dir_.Fd(), folder_, leaf.c_str(), [&](const FolderEntry& entry) {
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
  cLeaf leaf(*this, mask, id);
  tResult r = leaf.Status();
  if (r != LGV_OK) return r;
  if (!dir_.IsOpen()) return FolderFailure(dir_.Error());

  // Folders, links and other entries that are no regular file count nothing.
  uint64_t total = 0;
  r = VisitEntries(dir_.Fd(), folder_, leaf.c_str(), [&](const FolderEntry& entry) {
    total += entry.size;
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
  // Id 0 puts no prefix in: each leaf is the name or mask as the listing
  // compares it after a segment's prefix.
  cLeaf nameLeaf(*this, name, 0);
  cLeaf maskLeaf(*this, mask, 0);
  if (Failed(nameLeaf.Status())) return nameLeaf.Status();
  if (Failed(maskLeaf.Status())) return maskLeaf.Status();
  if (!dir_.IsOpen()) return FolderFailure(dir_.Error());
  return out->TakeAt(dir_.Fd(), nameLeaf.c_str(), maskLeaf.c_str());
}

}  // namespace lgv
