#include "tessel/file_object.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "logvane/result.h"
#include "tessel/fault_injection.h"
#include "tessel/text_codec.h"

namespace tessel::host {

using namespace logvane;

// The cached size of one file, shared by the read-write objects open on it.
struct SharedSize {
  std::atomic<uint64_t> bytes{0};
  // [0, backed) is known to hold no hole: every block of it was written by
  // a pwrite of this process or reserved by fallocate, so a store into the
  // window there needs no allocation. Only ever at most bytes.
  std::atomic<uint64_t> backed{0};
  uint32_t users = 0;  // guarded by g_sizesMutex
  std::pair<dev_t, ino_t> key{};
  // A file this process created exclusively is entered without its key
  // (no stat spent on making it): keyed clear and fd its creator's
  // descriptor, until the next open of an existing file keys it (KeyCreated).
  bool keyed = true;  // guarded by g_sizesMutex
  int fd = -1;        // guarded by g_sizesMutex; while not keyed
};

namespace {

lgv::cRecursiveMutex g_sizesMutex;
std::map<std::pair<dev_t, ino_t>, SharedSize*>& Sizes() {
  static auto* sizes = new std::map<std::pair<dev_t, ino_t>, SharedSize*>;  // guarded by g_sizesMutex
  return *sizes;
}
// Entries of created files not keyed yet. What must stay true: every object
// open on a file shares one entry. A file made by an exclusive create was
// open nowhere before, and a second object can only reach it by opening an
// existing file, which keys every entry here before it looks its own key up.
std::vector<SharedSize*>& Unkeyed() {
  static auto* unkeyed = new std::vector<SharedSize*>;  // guarded by g_sizesMutex
  return *unkeyed;
}

// Gives every created file's entry its key (one fstat each, once), so that
// an open of an existing file finds the entry of a file created before it.
// An entry whose stat fails stays unkeyed and is tried again next time.
void KeyCreated() LGV_REQUIRES(g_sizesMutex) {
  auto& unkeyed = Unkeyed();
  size_t kept = 0;
  for (SharedSize* s : unkeyed) {
    struct stat st {};
    if (::fstat(s->fd, &st) != 0) {
      unkeyed[kept++] = s;
      continue;
    }
    s->key = std::make_pair(st.st_dev, st.st_ino);
    s->keyed = true;
    s->fd = -1;
    Sizes().emplace(s->key, s);
  }
  unkeyed.resize(kept);
}

// The entry of an open file; on first use its size is taken from the OS.
SharedSize* AcquireSize(const struct stat& st) {
  lgv::cLockGuard lock(g_sizesMutex);
  if (!Unkeyed().empty()) {
    try {
      KeyCreated();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  auto key = std::make_pair(st.st_dev, st.st_ino);
  SharedSize* slot = nullptr;
  try {
    SharedSize*& found = Sizes()[key];
    if (found == nullptr) {
      found = new (std::nothrow) SharedSize;
      if (found == nullptr) {
        Sizes().erase(key);
        return nullptr;
      }
      found->key = key;
      found->bytes.store(static_cast<uint64_t>(st.st_size), std::memory_order_relaxed);
    }
    slot = found;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  ++slot->users;
  return slot;
}

// The entry of a file this process has just created exclusively through
// fd: empty, open nowhere else, keyed later (KeyCreated).
SharedSize* AcquireCreatedSize(int fd) {
  lgv::cLockGuard lock(g_sizesMutex);
  auto* s = new (std::nothrow) SharedSize;
  if (s == nullptr) return nullptr;
  s->keyed = false;
  s->fd = fd;
  s->users = 1;
  try {
    Unkeyed().push_back(s);
  } catch (const std::bad_alloc&) {
    delete s;
    return nullptr;
  }
  return s;
}

void ReleaseSize(SharedSize* s) {
  lgv::cLockGuard lock(g_sizesMutex);
  if (--s->users != 0) return;
  if (s->keyed) {
    Sizes().erase(s->key);
  } else {
    auto& unkeyed = Unkeyed();
    unkeyed.erase(std::remove(unkeyed.begin(), unkeyed.end(), s), unkeyed.end());
  }
  delete s;
}

// The first read window, and the largest: a window only reserves address
// space (pages come from the page cache as they are read), and doubling
// keeps the number of remaps small while a file grows.
constexpr uint64_t MIN_WINDOW = uint64_t(1) << 20;
constexpr uint64_t MAX_WINDOW = uint64_t(1) << 42;

// Writes up to this many bytes are compared with the window for a store.
constexpr uint32_t STORE_LIMIT = 64;

// Opens leaf inside the folder folderFd without following a link; with
// O_CREAT in flags, *created tells whether this call made the file (an
// exclusive create first, then an open of what is there). -1 with errno
// set on failure (ELOOP: a link in the file's place).
int OpenInside(int folderFd, const char* leaf, int flags, bool* created) {
  *created = false;
  flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  for (int attempt = 0; attempt < 4; ++attempt) {
    int fd;
    if ((flags & O_CREAT) != 0) {
      do {
        fd = ::openat(folderFd, leaf, flags | O_EXCL, 0600);
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        *created = true;
      } else if (errno != EEXIST) {
        return -1;
      }
    } else {
      fd = -1;
    }
    if (fd < 0) {
      do {
        fd = ::openat(folderFd, leaf, flags & ~O_CREAT);
      } while (fd < 0 && errno == EINTR);
      // Gone between the two opens: create again.
      if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0) continue;
      if (fd < 0) return -1;
    }
    // O_NONBLOCK stays set: it only kept the open from waiting on a FIFO,
    // and it changes nothing for a regular file, the one kind CreateDone
    // keeps (so no fcntl is spent to clear it).
    return fd;
  }
  errno = ENOENT;
  return -1;
}

void RaiseTo(std::atomic<uint64_t>* value, uint64_t end) {
  uint64_t cur = value->load(std::memory_order_relaxed);
  while (end > cur && !value->compare_exchange_weak(cur, end, std::memory_order_relaxed)) {
  }
}

void RaiseSize(SharedSize* s, uint64_t end) { RaiseTo(&s->bytes, end); }

// A gap shorter than this before a pwrite's first byte lies in the block
// that pwrite fills, so it is no hole (file system blocks are at least 512
// bytes).
constexpr uint64_t SMALLEST_BLOCK = 512;

// A pwrite of [offset, end) fills its blocks: when it starts inside the
// backed part or in the block right after it, the backed part reaches end.
void RaiseBacked(SharedSize* s, uint64_t offset, uint64_t end) {
  if ((offset & ~(SMALLEST_BLOCK - 1)) <= s->backed.load(std::memory_order_relaxed)) RaiseTo(&s->backed, end);
}

// File systems on which overwriting a block the file already has needs no
// new space, so that a store into it cannot fail for a full disk (which
// would raise SIGBUS where a pwrite returns ENOSPC). Copy-on-write file
// systems (btrfs, XFS with shared extents, ...) allocate on every overwrite
// and keep pwrite.
bool OverwritesInPlace(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == TMPFS_MAGIC;
}

}  // namespace

tResult FileObj::Fail(int err) {
  lastError_ = err;
  return ResultFromErrno(err);
}

FileObj::~FileObj() {
  DropMapping();
  if (size_ != nullptr) ReleaseSize(size_);
  if (fd_ >= 0) ::close(fd_);
}

void* FileObj::QueryFace(uint32_t iid) { return iid == IID_FILE ? static_cast<iFile*>(this) : nullptr; }

tResult FileObj::PropSet(uint32_t prop, const void* buffer, uint32_t size) {
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  if (fd_ >= 0) return LGV_E_INVALID_STATE;  // properties belong to the construction state
  if (buffer == nullptr) return LGV_E_INVALID_ARG;
  switch (prop) {
    case PROP_FILE_NAME: {
      if (size % 2 != 0) return LGV_E_INVALID_ARG;
      const auto* s = static_cast<const char16_t*>(buffer);
      size_t n = 0;
      while (n < size / 2 && s[n] != 0) ++n;
      name_.assign(s, n);
      return LGV_OK;
    }
    case PROP_FILE_FOLDER_FD: {
      if (size != sizeof(int32_t)) return LGV_E_INVALID_SIZE;
      int32_t fd;
      std::memcpy(&fd, buffer, sizeof fd);
      if (fd < 0) return LGV_E_INVALID_ARG;
      folderFd_ = fd;
      return LGV_OK;
    }
    case PROP_FILE_OPEN_MODE:
    case PROP_FILE_ACCESS_MODE: {
      if (size != sizeof(uint32_t)) return LGV_E_INVALID_SIZE;
      uint32_t v;
      std::memcpy(&v, buffer, sizeof v);
      (prop == PROP_FILE_OPEN_MODE ? openMode_ : accessMode_) = v;
      modesSet_ = true;
      return LGV_OK;
    }
    default: return LGV_E_PROPERTY_NOT_FOUND;
  }
}

tResult FileObj::PropGet(uint32_t prop, void* buffer, uint32_t size, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  if (fault::Hit(FaultPlan::OBJECTS)) return fault::Failure();
  if (prop == PROP_FILE_LAST_ERROR) {
    if (buffer == nullptr || size < sizeof(uint32_t)) {
      if (moved != nullptr) *moved = sizeof(uint32_t);
      return LGV_E_BUFFER_TOO_SMALL;
    }
    uint32_t err = static_cast<uint32_t>(lastError_);
    std::memcpy(buffer, &err, sizeof err);
    if (moved != nullptr) *moved = sizeof err;
    return LGV_OK;
  }
  if (prop == PROP_FILE_NAME) {
    uint32_t bytes = static_cast<uint32_t>(name_.size() * 2);
    if (buffer == nullptr || size < bytes) {
      if (moved != nullptr) *moved = bytes;
      return LGV_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, name_.data(), bytes);
    if (moved != nullptr) *moved = bytes;
    return LGV_OK;
  }
  if (prop != PROP_FILE_CREATION_TIME && prop != PROP_FILE_WRITE_TIME && prop != PROP_FILE_ACCESS_TIME)
    return LGV_E_PROPERTY_NOT_FOUND;
  if (buffer == nullptr || size < sizeof(uint64_t)) return LGV_E_BUFFER_TOO_SMALL;
  if (fd_ < 0) return LGV_E_INVALID_STATE;
  struct statx st {};
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_CREATION_MASK | STATX_ATIME, &st) != 0) return Fail(errno);
  statx_timestamp t = prop == PROP_FILE_CREATION_TIME ? CreationTimestamp(st)
                      : prop == PROP_FILE_WRITE_TIME  ? st.stx_mtime
                                                      : st.stx_atime;
  uint64_t value = HostTimeFromUnix(t.tv_sec, t.tv_nsec);
  std::memcpy(buffer, &value, sizeof value);
  if (moved != nullptr) *moved = sizeof value;
  return LGV_OK;
}

tResult FileObj::CreateDone() {
  lastError_ = 0;
  if (fault::Hit(FaultPlan::FILE_OPEN)) return Fail(fault::Error());
  if (fd_ >= 0) return LGV_E_ALREADY_DONE;
  if (name_.empty() || !modesSet_) return LGV_E_INVALID_ARG;
  int flags = O_CLOEXEC;
  switch (accessMode_) {
    case ACCESS_READ: flags |= O_RDONLY; break;
    case ACCESS_READ_WRITE: flags |= O_RDWR; break;
    default: return LGV_E_INVALID_ARG;
  }
  switch (openMode_ & 0xF) {
    case OPEN_CREATE: flags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    default: return LGV_E_INVALID_ARG;
  }
  std::string path;
  if (!text::Utf16ToUtf8(name_.data(), name_.size(), &path)) return LGV_E_UTF8_CONVERSION;
  int fd;
  bool created = false;
  if (folderFd_ >= 0) {
    const size_t slash = path.rfind('/');
    const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..") return LGV_E_INVALID_ARG;
    fd = OpenInside(folderFd_, leaf.c_str(), flags, &created);
    if (fd < 0) {
      // A link, a folder (opened for writing) or a socket in the file's
      // place: an entry that is no file of ours, never a passing failure.
      const int err = errno;
      const tResult r = Fail(err);
      return err == ELOOP || err == EISDIR || err == ENXIO ? LGV_E_INVALID_TYPE : r;
    }
  } else {
    // A FIFO at the path never makes the open wait (it is refused below as
    // no regular file); reads and writes of the file itself block as asked.
    do {
      fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Fail(errno);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  // A file this open made (exclusively, without following a link) is a
  // regular file of size 0: nothing to stat.
  if (!created) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return Fail(err);
    }
    // A folder opens read-only on POSIX; it is no file of this host.
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      const tResult r = Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
      if (folderFd_ >= 0) return LGV_E_INVALID_TYPE;
      return r;
    }
    if (accessMode_ == ACCESS_READ_WRITE) size_ = AcquireSize(st);
  } else if (accessMode_ == ACCESS_READ_WRITE) {
    size_ = AcquireCreatedSize(fd);
  }
  if (accessMode_ == ACCESS_READ_WRITE && size_ == nullptr) {
    ::close(fd);
    return LGV_E_OUT_OF_MEMORY;
  }
  fd_ = fd;
  return LGV_OK;
}

tResult FileObj::ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  lastError_ = 0;
  if (fault::Hit(FaultPlan::FILE_IO)) {
    if (!fault::ShortTransfer()) return Fail(fault::Error());
    size /= 2;
  }
  if (fd_ < 0) return LGV_E_INVALID_STATE;
  if (buffer == nullptr && size != 0) return LGV_E_INVALID_ARG;
  // Offsets past the largest off_t go to pread, which refuses them.
  if (size_ != nullptr && !mapRefused_ && offset <= static_cast<uint64_t>(INT64_MAX)) {
    // The cached size is exact here (one writer), so it bounds the read as
    // the OS would: short across the end, nothing at or past it.
    uint64_t end = size_->bytes.load(std::memory_order_relaxed);
    uint32_t n = offset >= end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(size, end - offset));
    // Inside the window already (almost every read once it is made): the
    // copy here, without the calls that grow it.
    if (n != 0 && offset + n <= mapLength_) {
      std::memcpy(buffer, map_ + offset, n);
      if (moved != nullptr) *moved = n;
      return LGV_OK;
    }
    if (n == 0 || ReadMapped(offset, buffer, n)) {
      if (moved != nullptr) *moved = n;
      return LGV_OK;
    }
  }
  auto* p = static_cast<uint8_t*>(buffer);
  uint32_t done = 0;
  tResult r = LGV_OK;
  while (done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<uint32_t>(n);
    } else if (n == 0) {
      break;  // end of file: a short read is a success
    } else if (errno != EINTR) {
      r = Fail(errno);
      break;
    }
  }
  if (moved != nullptr) *moved = done;
  return r;
}

bool FileObj::EnsureWindow(uint64_t need) {
  if (need <= mapLength_) return true;
  uint64_t length = std::max(MIN_WINDOW, mapLength_ * 2);
  while (length < need && length <= MAX_WINDOW) length *= 2;
  if (sizeof(void*) < 8 || length > MAX_WINDOW) {
    DropMapping();
    mapRefused_ = true;
    return false;
  }
  // mremap keeps the pages already mapped; a fresh mmap would fault
  // every one of them in again.
  void* p = MAP_FAILED;
  if (map_ != nullptr) {
    p = ::mremap(map_, static_cast<size_t>(mapLength_), static_cast<size_t>(length), MREMAP_MAYMOVE);
  } else {
    p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    // A file system without shared writable mappings still reads through
    // the window; writes then all go to pwrite.
    if (p == MAP_FAILED) {
      p = ::mmap(nullptr, static_cast<size_t>(length), PROT_READ, MAP_SHARED, fd_, 0);
      if (p != MAP_FAILED) stores_ = Stores::REFUSED;
    }
  }
  if (p == MAP_FAILED) {
    DropMapping();
    mapRefused_ = true;
    return false;
  }
  map_ = static_cast<uint8_t*>(p);
  mapLength_ = length;
  return true;
}

bool FileObj::ReadMapped(uint64_t offset, void* buffer, uint32_t n) {
  if (!EnsureWindow(offset + n)) return false;
  std::memcpy(buffer, map_ + offset, n);
  return true;
}

bool FileObj::StoreInPlace(uint64_t offset, const uint8_t* bytes, uint32_t n) {
  // Longer writes are records and blocks, which change more than a word.
  if (mapRefused_ || stores_ == Stores::REFUSED || n == 0 || n > STORE_LIMIT ||
      offset > static_cast<uint64_t>(INT64_MAX))
    return false;
  // Only bytes the file has: an append grows the file, which a store into a
  // page past the end cannot do (it would raise SIGBUS).
  const uint64_t end = size_->bytes.load(std::memory_order_relaxed);
  if (offset >= end || n > end - offset) return false;
  if (stores_ == Stores::UNKNOWN) stores_ = OverwritesInPlace(fd_) ? Stores::ALLOWED : Stores::REFUSED;
  if (stores_ == Stores::REFUSED) return false;
  // Not even read through the window before the blocks are known to be
  // there: a read fault on a hole of a full tmpfs raises SIGBUS too.
  if (size_->backed.load(std::memory_order_relaxed) < offset + n) {
    // Reserve the blocks of every hole below the end (a file grown by
    // SetSize, or bytes written before this process): fallocate fails
    // cleanly on a full disk, where a store into a hole would raise SIGBUS.
    const uint64_t from = size_->backed.load(std::memory_order_relaxed);
    int rc;
    do {
      rc = ::fallocate(fd_, 0, static_cast<off_t>(from), static_cast<off_t>(end - from));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EOPNOTSUPP) stores_ = Stores::REFUSED;
      return false;  // the pwrite reports a full disk as ENOSPC
    }
    RaiseTo(&size_->backed, end);
  }
  // A window made read-only refuses stores from then on.
  if (!EnsureWindow(offset + n) || stores_ != Stores::ALLOWED) return false;
  const uint8_t* now = map_ + offset;
  uint32_t first = 0;
  while (first < n && now[first] == bytes[first]) ++first;
  if (first == n) return true;  // the file holds these bytes already
  uint32_t last = n - 1;
  while (now[last] == bytes[last]) --last;
  // One aligned 8-byte store changes every byte that differs, or a pwrite
  // does it: a kill lands between instructions, never inside one, so the
  // file holds either all of this write or none of it, as with a pwrite
  // inside one page. The word lies in the backed part as the bytes do.
  const uint64_t word = (offset + first) & ~uint64_t(7);
  if (offset + last >= word + 8 || word + 8 > end || word + 8 > size_->backed.load(std::memory_order_relaxed))
    return false;
  uint8_t merged[8];
  std::memcpy(merged, map_ + word, sizeof merged);
  std::memcpy(merged + (offset + first - word), bytes + first, last - first + 1);
  uint64_t value;
  std::memcpy(&value, merged, sizeof value);
  // An atomic store is one instruction: the compiler may neither split it
  // nor move it across the pwrite calls before and after it, so the order
  // of writes is the order of the calls.
  __atomic_store_n(reinterpret_cast<uint64_t*>(map_ + word), value, __ATOMIC_SEQ_CST);
  return true;
}

void FileObj::DropMapping() {
  if (map_ != nullptr) (void)::munmap(map_, static_cast<size_t>(mapLength_));
  map_ = nullptr;
  mapLength_ = 0;
}

tResult FileObj::WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* moved) {
  if (moved != nullptr) *moved = 0;
  lastError_ = 0;
  if (fault::Hit(FaultPlan::FILE_IO)) {
    if (!fault::ShortTransfer()) return Fail(fault::Error());
    size /= 2;
  }
  if (fd_ < 0) return LGV_E_INVALID_STATE;
  if (size_ == nullptr) return LGV_E_ACCESS_DENIED;  // opened read-only
  if (buffer == nullptr && size != 0) return LGV_E_INVALID_ARG;
  const auto* p = static_cast<const uint8_t*>(buffer);
  if (StoreInPlace(offset, p, size)) {
    if (moved != nullptr) *moved = size;
    return LGV_OK;
  }
  uint32_t done = 0;
  tResult r = LGV_OK;
  // One pwrite in the common case; the loop only resumes partial transfers.
  while (done < size) {
    ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<uint32_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      r = Fail(n < 0 ? errno : EIO);
      break;
    }
  }
  if (done != 0) {
    RaiseSize(size_, offset + done);
    RaiseBacked(size_, offset, offset + done);
  }
  if (moved != nullptr) *moved = done;
  return r;
}

tResult FileObj::GetSize(uint64_t* size) {
  lastError_ = 0;
  if (size == nullptr) return LGV_E_INVALID_ARG;
  if (fault::Hit(FaultPlan::FILE_IO)) return Fail(fault::Error());
  if (fd_ < 0) return LGV_E_INVALID_STATE;
  if (size_ != nullptr) {
    *size = size_->bytes.load(std::memory_order_relaxed);
    return LGV_OK;
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Fail(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return LGV_OK;
}

tResult FileObj::SetSize(uint64_t size) {
  lastError_ = 0;
  if (fault::Hit(FaultPlan::FILE_IO)) return Fail(fault::Error());
  if (fd_ < 0) return LGV_E_INVALID_STATE;
  if (size_ == nullptr) return LGV_E_ACCESS_DENIED;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Fail(errno);
  // The pages past a new, lower end are gone from the window; the size
  // bound already keeps reads off them, and dropping the window returns
  // them to the OS. The next read maps afresh.
  if (size < size_->bytes.load(std::memory_order_relaxed)) DropMapping();
  // A file grown here has a hole past its old end; a shrunk one may grow
  // a hole later where its blocks were.
  if (size < size_->backed.load(std::memory_order_relaxed)) size_->backed.store(size, std::memory_order_relaxed);
  size_->bytes.store(size, std::memory_order_relaxed);
  return LGV_OK;
}

tResult FileObj::Flush() {
  lastError_ = 0;
  if (fault::Hit(FaultPlan::FILE_IO)) return Fail(fault::Error());
  if (fd_ < 0) return LGV_E_INVALID_STATE;
  if (size_ == nullptr) return LGV_OK;  // nothing of ours to write out
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? LGV_OK : Fail(errno);
}

}  // namespace tessel::host
