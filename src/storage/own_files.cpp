/*
 * Judges file names against two short tables of live names, and renames damaged files to names
 * that the same rules recognise later. Queries that accept set-aside names cut the name back to
 * its live part with LiveBytesOfSetAside and then put that part through the live-name checks,
 * since the cut alone proves nothing about what stands before the suffix. SetAsideAt builds its
 * targets with SetAsideName, so both must agree on the suffix and the numbering. No state is kept
 * between calls, and only SetAsideAt touches the file system.
 */
#include "storage/own_files.h"

#include "storage/collect_source_format.h"
#include "storage/limits_format.h"
#include "storage/record_layout_format.h"
#include "storage/watch_state_format.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

namespace lgv {
namespace {

// The order fixes the bits SegmentFileKindOfOwnName returns: entry k gives 1 << k, so it must
// match the SEGMENT_KIND_ constants.
constexpr const char* kSegmentKinds[] = {"events.dat", "objbt.dat", "objid.dat", "objdt.dat"};
constexpr const char* kFolderNames[] = {"segments.dat", "g_objbt.dat", "g_objid.dat", "g_objdt.dat"};
constexpr size_t kPrefixBytes = 9;  // "%08X_"

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The segment id of a live segment file name, or 0.
uint32_t SegmentIdOfLiveName(const char* name, size_t bytes) {
  // The length test comes first so that name[8] and the eight digits are in range. For a set-aside
  // name, bytes ends at the suffix and not at the terminator.
  if (bytes <= kPrefixBytes || name[8] != '_') return 0;
  uint32_t id = 0;
  for (size_t i = 0; i < 8; ++i) {
    if (!IsUpperHex(name[i])) return 0;
    // "0000002A_events.dat" ends with 2 * 16 + 10 = 42.
    id = id * 16 + uint32_t(name[i] <= '9' ? name[i] - '0' : name[i] - 'A' + 10);
  }
  for (const char* kind : kSegmentKinds) {
    if (bytes - kPrefixBytes == std::strlen(kind) && std::memcmp(name + kPrefixBytes, kind, bytes - kPrefixBytes) == 0)
      return id;
  }
  return 0;
}

bool IsLiveName(const char* name, size_t bytes) {
  for (const char* own : kFolderNames) {
    if (bytes == std::strlen(own) && std::memcmp(name, own, bytes) == 0) return true;
  }
  // Segment id 0 is never made, so a 0 answer means "not a segment file".
  return SegmentIdOfLiveName(name, bytes) != 0;
}

// The bytes of the live name inside a set-aside name, or 0 when name is not
// one: "<live>.damaged" or "<live>.damaged.<n>", n from 2 to
// MAX_SET_ASIDE_COPIES without leading zeros.
size_t LiveBytesOfSetAside(const char* name) {
  const char* at = std::strstr(name, SET_ASIDE_SUFFIX);
  while (at != nullptr) {
    const char* rest = at + sizeof SET_ASIDE_SUFFIX - 1;
    bool copyOk = *rest == 0;
    if (!copyOk && rest[0] == '.' && rest[1] >= '1' && rest[1] <= '9') {
      uint64_t n = 0;
      const char* d = rest + 1;
      // The bound on n stops the loop long before 64 bits overflow. "4294967296" is read whole and
      // then fails the range check below.
      for (; *d >= '0' && *d <= '9' && n <= MAX_SET_ASIDE_COPIES; ++d) n = n * 10 + uint64_t(*d - '0');
      copyOk = *d == 0 && n >= 2 && n <= MAX_SET_ASIDE_COPIES;
    }
    if (copyOk) return size_t(at - name);
    // A suffix followed by anything else is not the last word: in "x.damaged.damaged" the second
    // match counts, and the callers' live-name check then turns down "x.damaged".
    at = std::strstr(at + 1, SET_ASIDE_SUFFIX);
  }
  return 0;
}

}  // namespace

bool IsLiveOwnFileName(const char* name) { return name != nullptr && IsLiveName(name, std::strlen(name)); }

bool IsOwnFileName(const char* name) {
  if (name == nullptr) return false;
  if (IsLiveName(name, std::strlen(name))) return true;
  const size_t live = LiveBytesOfSetAside(name);
  return live != 0 && IsLiveName(name, live);
}

uint32_t SegmentIdOfOwnName(const char* name) {
  if (name == nullptr) return 0;
  const size_t bytes = std::strlen(name);
  if (uint32_t id = SegmentIdOfLiveName(name, bytes)) return id;
  const size_t live = LiveBytesOfSetAside(name);
  return live != 0 ? SegmentIdOfLiveName(name, live) : 0;
}

unsigned SegmentFileKindOfOwnName(const char* name) {
  if (name == nullptr) return 0;
  const size_t bytes = std::strlen(name);
  size_t live = bytes;
  if (SegmentIdOfLiveName(name, bytes) == 0) {
    live = LiveBytesOfSetAside(name);
    if (live == 0 || SegmentIdOfLiveName(name, live) == 0) return 0;
  }
  // For "0000002A_objid.dat.damaged.3" live is 18, which leaves 9 bytes equal to "objid.dat",
  // entry 2, so the answer is 4.
  for (unsigned k = 0; k < sizeof kSegmentKinds / sizeof kSegmentKinds[0]; ++k) {
    if (live - kPrefixBytes == std::strlen(kSegmentKinds[k]) &&
        std::memcmp(name + kPrefixBytes, kSegmentKinds[k], live - kPrefixBytes) == 0)
      return 1u << k;
  }
  return 0;
}

unsigned SetAsideCopyOfOwnName(const char* name) {
  if (name == nullptr) return 0;
  const size_t live = LiveBytesOfSetAside(name);
  if (live == 0 || !IsLiveName(name, live)) return 0;
  const char* rest = name + live + sizeof SET_ASIDE_SUFFIX - 1;
  if (*rest == 0) return 1;
  unsigned n = 0;
  // LiveBytesOfSetAside has already checked the digits and their range, so n cannot overflow here.
  for (const char* d = rest + 1; *d != 0; ++d) n = n * 10 + unsigned(*d - '0');
  return n;
}

bool SetAsideName(const char* name, unsigned n, char* out, size_t room) {
  if (name == nullptr || out == nullptr || n == 0 || n > MAX_SET_ASIDE_COPIES) return false;
  const int written = n == 1 ? ::snprintf(out, room, "%s%s", name, SET_ASIDE_SUFFIX)
                             : ::snprintf(out, room, "%s%s.%u", name, SET_ASIDE_SUFFIX, n);
  // snprintf returns the length it needed without the zero, so a result equal to room already
  // means a cut name.
  return written > 0 && size_t(written) < room;
}

int SetAsideAt(int dirfd, const char* name, unsigned* copy) {
  if (!IsLiveOwnFileName(name)) return EINVAL;
  char target[64];
  // The counter has 64 bits because a 32-bit one would wrap to 0 after the highest copy number and
  // never end the loop.
  for (uint64_t k = 1; k <= MAX_SET_ASIDE_COPIES; ++k) {
    const unsigned n = unsigned(k);
    if (!SetAsideName(name, n, target, sizeof target)) return ENAMETOOLONG;
    int err = 0;
    if (::renameat2(dirfd, name, dirfd, target, RENAME_NOREPLACE) == 0) {
      err = 0;
    } else {
      err = errno;
      // File systems without RENAME_NOREPLACE: a hard link also refuses to
      // replace, and the live name goes only once the copy exists.
      if (err == EINVAL || err == ENOSYS) {
        err = ::linkat(dirfd, name, dirfd, target, 0) == 0 ? 0 : errno;
        // After the link both names lead to the same file. If the live name cannot be removed, the
        // new one is taken back, so the caller gets the errno with the file still under its live
        // name.
        if (err == 0 && ::unlinkat(dirfd, name, 0) != 0) {
          err = errno;
          (void)::unlinkat(dirfd, target, 0);
        }
      }
    }
    // Only a taken name moves on to the next number; success or any other error ends the search.
    if (err == EEXIST) continue;
    if (err == 0 && copy != nullptr) *copy = n;
    return err;
  }
  return EEXIST;
}

// name must not be null here, unlike in the queries above. The whole name has to match, with no
// set-aside forms.
bool IsKeptFileName(const char* name) {
  return std::strcmp(name, record_layout_format::FILE_NAME) == 0 ||
         std::strcmp(name, record_layout_format::NEW_FILE_NAME) == 0 ||
         std::strcmp(name, limits_format::FILE_NAME) == 0 || std::strcmp(name, limits_format::NEW_FILE_NAME) == 0 ||
         std::strcmp(name, collect_source_format::FILE_NAME) == 0 ||
         std::strcmp(name, collect_source_format::NEW_FILE_NAME) == 0 ||
         std::strcmp(name, watch_state_format::FILE_NAME) == 0 ||
         std::strcmp(name, watch_state_format::NEW_FILE_NAME) == 0;
}

}  // namespace lgv
