/*
 * Lists a segment folder once and then answers questions about its segments from memory, without
 * going back to the disk. Take or TakeAt opens the folder, Collect turns each relevant entry into
 * a Facts record, and Index merges those records into one per segment id in facts_. The queries
 * all go through Find, which reads facts_ in one of two layouts chosen by Index and marked by
 * dense_. The answers are a snapshot: changes in the folder show only after another Take, which
 * discards the earlier facts first.
 */
#include "storage/segment_listing.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/errno_result.h"
#include "storage/failure_reason.h"
#include "storage/file_naming.h"
#include "storage/folder_listing.h"
#include "storage/own_files.h"
#include "storage/system_time.h"
#include "storage/wildcard_match.h"

namespace lgv {
namespace {

// The id of a name that starts with a segment prefix: eight upper-case
// hexadecimal digits and an underscore, as file_naming.h writes them. 0 for
// any other name (id 0 never carries a prefix).
uint32_t PrefixId(const char* name) {
  uint32_t id = 0;
  for (uint32_t i = 0; i < SEGMENT_PREFIX_UNITS - 1; ++i) {
    const char c = name[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = uint32_t(c - 'A' + 10);
    } else {
      return 0;  // also the end of a short name
    }
    // Each digit moves the earlier ones up four bits: 0000001A gives 1, then 1 * 16 + 10 = 26.
    id = id << 4 | digit;
  }
  // Reached only after eight valid digits, so this index is at most the name's terminator.
  return name[SEGMENT_PREFIX_UNITS - 1] == '_' ? id : 0;
}

}  // namespace

// The old facts go before any check, so after a failure the queries find nothing instead of
// answering from an earlier folder.
tResult cSegmentListing::Take(const char* dir, const char* name, const char* mask) {
  facts_.clear();
  dense_ = false;
  if (dir == nullptr || name == nullptr || mask == nullptr) return LGV_E_INVALID_ARG;
  cFolderListing listing;
  int err = listing.Open(dir);
  if (err != 0) {
    // A missing folder is reported to the caller only; other failures are traced as well.
    if (err != ENOENT) TraceOsFailure(nullptr, "list", dir, err);
    return ResultFromErrno(err);
  }
  return Collect(listing, dir, name, mask);
}

tResult cSegmentListing::TakeAt(int dirfd, const char* name, const char* mask) {
  facts_.clear();
  dense_ = false;
  if (name == nullptr || mask == nullptr) return LGV_E_INVALID_ARG;
  cFolderListing listing;
  int err = listing.OpenAt(dirfd);
  if (err != 0) {
    TraceOsFailure(nullptr, "list", "a segment folder", err);
    return ResultFromErrno(err);
  }
  // The null dir only changes the text Collect traces, as the path is not known here.
  return Collect(listing, nullptr, name, mask);
}

// Gathers into a local vector and fills facts_ only once the whole folder has been read, so a
// listing that breaks off never passes for a complete one.
tResult cSegmentListing::Collect(cFolderListing& listing, const char* dir, const char* name, const char* mask) {
  int err = 0;
  std::vector<Facts> seen;
  try {
    // Every entry, not only those of one mask: the names are sorted out here.
    const char* entryName = nullptr;
    while (listing.NextName(&entryName, &err)) {
      const uint32_t id = PrefixId(entryName);
      if (id == 0) continue;
      const char* rest = entryName + SEGMENT_PREFIX_UNITS;
      const bool plain = std::strcmp(rest, name) == 0;
      const bool masked = MatchMask(mask, rest);
      const bool own = SegmentIdOfOwnName(entryName) == id;
      if (!plain && !masked && !own) continue;
      // An own name that is not a live one counts as set aside; the name alone decides this,
      // before the entry is measured.
      const bool setAside = own && !IsLiveOwnFileName(entryName);
      Facts f;
      f.id = id;
      f.ownFiles = own;
      f.kinds = own ? SegmentFileKindOfOwnName(entryName) : 0;
      f.setAsideCopies = setAside ? SetAsideCopyOfOwnName(entryName) : 0;
      const size_t plainUnits = std::strlen(name);
      // The plain name followed by a dot, such as events.dat.x for events.dat. The dot is looked
      // at only when the prefix matched, which keeps the index within the string.
      f.plainSetAside = setAside && std::strncmp(rest, name, plainUnits) == 0 && rest[plainUnits] == '.';
      FolderEntry entry;
      const int statErr = StatEntry(listing.Fd(), entryName, &entry);
      if (statErr == ENOENT) continue;  // gone while listed, as a query would skip it
      // The entry is still recorded after another failure, because its name alone tells ownFiles,
      // kinds and the set-aside facts.
      if (statErr != 0) {
        // The mask query of this id fails; the plain file is left to a direct query.
        f.maskFailed = masked;
      } else {
        f.fileListed = plain;
        f.fileDirectory = entry.directory;
        f.fileSize = entry.size;
        f.fileCreationSeconds = entry.creationSeconds;
        f.fileBirthNanos = entry.birthNanos;
        f.maskMatched = masked;
        // A directory can match the mask but adds no bytes to the sum.
        f.maskBytes = masked && !entry.directory ? entry.size : 0;
        f.setAsideBytes = setAside && !entry.directory ? entry.size : 0;
        f.liveRegular = own && !setAside && entry.regular ? 1 : 0;
      }
      seen.push_back(f);
    }
    // NextName returns false both at the end of the folder and on an error; err tells them apart.
    if (err != 0) {
      TraceOsFailure(nullptr, "list", dir != nullptr ? dir : "a segment folder", err);
      return ResultFromErrno(err);
    }
    Index(seen);
  } catch (const std::bad_alloc&) {
    // Memory may run out halfway through Index, so the partly built facts are dropped.
    facts_.clear();
    dense_ = false;
    return LGV_E_OUT_OF_MEMORY;
  }
  return LGV_OK;
}

// Sums bytes and live files, joins the flags and kinds, and keeps the highest set-aside copy
// value: 1 and 3 give 3. The id is not copied, so Index must set it beforehand.
void cSegmentListing::Merge(Facts& into, const Facts& f) {
  if (f.fileListed) {
    into.fileListed = true;
    into.fileDirectory = f.fileDirectory;
    into.fileSize = f.fileSize;
    into.fileCreationSeconds = f.fileCreationSeconds;
    into.fileBirthNanos = f.fileBirthNanos;
  }
  into.maskMatched = into.maskMatched || f.maskMatched;
  into.maskFailed = into.maskFailed || f.maskFailed;
  into.maskBytes += f.maskBytes;
  into.ownFiles = into.ownFiles || f.ownFiles;
  into.setAsideBytes += f.setAsideBytes;
  into.setAsideCopies = std::max(into.setAsideCopies, f.setAsideCopies);
  into.plainSetAside = into.plainSetAside || f.plainSetAside;
  into.liveRegular += f.liveRegular;
  into.kinds |= f.kinds;
}

// Names in a folder are unique, so at most one entry of an id is its plain
// file: merging in any order gives the same facts.
void cSegmentListing::Index(std::vector<Facts>& seen) {
  dense_ = false;
  base_ = 0;
  if (seen.empty()) return;
  uint32_t low = seen.front().id;
  uint32_t high = low;
  for (const Facts& f : seen) {
    low = std::min(low, f.id);
    high = std::max(high, f.id);
  }
  const uint64_t span = uint64_t(high) - low + 1;
  // Bounds the slots by the number of entries: 3 entries allow a span of 70, so ids 5 to 74 get a
  // slot each, while 5 to 75 are sorted instead.
  if (span <= 2 * uint64_t(seen.size()) + 64) {
    // The usual folder: a run of ids, a few files each. A slot per id; a
    // slot that nothing was listed for answers as an id without files.
    dense_ = true;
    base_ = low;
    facts_.assign(size_t(span), Facts{});
    for (size_t i = 0; i < facts_.size(); ++i) facts_[i].id = uint32_t(low + i);
    for (const Facts& f : seen) Merge(facts_[f.id - low], f);
    return;
  }
  // Ids far apart (a stray file of a distant id): sorted, one entry per id.
  std::sort(seen.begin(), seen.end(), [](const Facts& a, const Facts& b) { return a.id < b.id; });
  for (const Facts& f : seen) {
    // Relies on facts_ having been cleared by Take or TakeAt; after the sort, entries of one id
    // are neighbours and share the last slot.
    if (facts_.empty() || facts_.back().id != f.id) {
      facts_.push_back(Facts{});
      facts_.back().id = f.id;
    }
    Merge(facts_.back(), f);
  }
}

// The result points into facts_ and holds until the next Take or TakeAt. In the dense layout an id
// without files can still give a non-null pointer, so callers must test the flags too. Checking id
// >= base_ first keeps the subtraction from wrapping.
const cSegmentListing::Facts* cSegmentListing::Find(uint32_t id) const {
  if (dense_) return id >= base_ && id - base_ < facts_.size() ? &facts_[id - base_] : nullptr;
  auto it = std::lower_bound(facts_.begin(), facts_.end(), id, [](const Facts& f, uint32_t v) { return f.id < v; });
  return it != facts_.end() && it->id == id ? &*it : nullptr;
}

// *known is false also when the plain file was seen but could not be measured, so LGV_E_NOT_FOUND
// does not prove its absence. *out is then left unset.
tResult cSegmentListing::CreationTime(uint32_t id, uint64_t* out, bool* known) const {
  const Facts* f = Find(id);
  *known = f != nullptr && f->fileListed;
  if (!*known) return LGV_E_NOT_FOUND;
  *out = TimeFromUnixSeconds(f->fileCreationSeconds);
  return LGV_OK;
}

uint64_t cSegmentListing::BirthNanos(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr && f->fileListed ? f->fileBirthNanos : 0;
}

tResult cSegmentListing::FileSize(uint32_t id, uint64_t* out, bool* known) const {
  *out = 0;
  const Facts* f = Find(id);
  *known = f != nullptr && f->fileListed;
  if (!*known) return LGV_E_NOT_FOUND;
  // A directory under the plain name succeeds with size 0.
  if (!f->fileDirectory) *out = f->fileSize;
  return LGV_OK;
}

tResult cSegmentListing::MaskSize(uint32_t id, uint64_t* out) const {
  *out = 0;
  const Facts* f = Find(id);
  if (f == nullptr) return LGV_E_NOT_FOUND;
  // Tested before maskMatched: once one matching entry could not be measured, the sum of the
  // others would be too small.
  if (f->maskFailed) return LGV_E_UNEXPECTED;
  if (!f->maskMatched) return LGV_E_NOT_FOUND;
  *out = f->maskBytes;
  return LGV_OK;
}

bool cSegmentListing::OwnFiles(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr && f->ownFiles;
}

uint64_t cSegmentListing::SetAsideBytes(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr ? f->setAsideBytes : 0;
}

unsigned cSegmentListing::SetAsideCopies(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr ? f->setAsideCopies : 0;
}

bool cSegmentListing::EventsFileListed(uint32_t id) const {
  const Facts* f = Find(id);
  // A directory bearing the plain name does not count as the file.
  return f != nullptr && f->fileListed && !f->fileDirectory;
}

bool cSegmentListing::PlainFileSetAside(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr && f->plainSetAside;
}

unsigned cSegmentListing::LiveRegularFiles(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr ? f->liveRegular : 0;
}

// Judged by names merged over the id, so a file that could not be measured still contributes its
// kind.
bool cSegmentListing::WholeSegment(uint32_t id) const {
  const Facts* f = Find(id);
  return f != nullptr && f->kinds == SEGMENT_KINDS_ALL;
}

// Ids come out ascending and without duplicates, since both layouts keep facts_ in id order with
// one entry per id. Running out of memory leaves the list empty, not partial.
tResult cSegmentListing::OwnIds(std::vector<uint32_t>* out) const {
  out->clear();
  try {
    for (const Facts& f : facts_) {
      if (f.ownFiles) out->push_back(f.id);
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    return LGV_E_OUT_OF_MEMORY;
  }
  return LGV_OK;
}

}  // namespace lgv
