// One listing of a folder, read as the files of its numbered segments.
//
// Loading a database asks three questions per segment: the creation time and
// size of its events.dat (GetFileCreationTime / GetFilesSize with a plain
// name) and the summed size of its "*.dat" files (GetFilesSize with a mask).
// Asked per segment, the mask question lists the whole folder each time, so
// loading N segments costs N listings of 4N entries. cSegmentListing lists
// the folder once and answers all three for every segment id.
//
// What must stay true: each answer is the one the storage helper's own
// query would give at the moment of the listing: the same mask rule
// (wildcard_match.h applied to the name after the "%08X_" prefix, which
// holds neither '*' nor '.'), directories counted as matches of no size,
// entries that vanish while listed skipped, a failed stat of a matching
// entry failing that one segment's mask query, and creation times in whole
// seconds (folder_listing.h). Where the listing cannot be sure (the plain
// file was not listed, or its stat failed) it says so, and the caller asks
// the helper directly; a missing events.dat ends a load, so that costs one
// direct query per load.
//
// A listing that cannot be read to its end is a failure of Take, never a
// shorter answer: a segment left out would later have its id reused and its
// files deleted.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"

namespace lgv {

class cFolderListing;

class cSegmentListing {
 public:
  // Lists dir (UTF-8) for the plain file name and the mask (UTF-8, neither
  // holding a separator) behind every segment prefix. 0, or the code of the
  // errno that stopped the listing (base/errno_result.h), or LGV_E_OUT_OF_MEMORY.
  [[nodiscard]] tResult Take(const char* dir, const char* name, const char* mask);
  // The same for the folder open as dirfd (nothing in it is followed).
  [[nodiscard]] tResult TakeAt(int dirfd, const char* name, const char* mask);

  // What GetFileCreationTime(name, id) answers, when *known comes back set.
  tResult CreationTime(uint32_t id, uint64_t* out, bool* known) const;
  // The plain file's birth time in nanoseconds since 1970 (0: not listed,
  // or the system keeps none).
  uint64_t BirthNanos(uint32_t id) const;
  // What GetFilesSize(name, id) answers, when *known comes back set.
  tResult FileSize(uint32_t id, uint64_t* out, bool* known) const;
  // What GetFilesSize(mask, id) answers: out is 0 unless the result is 0.
  tResult MaskSize(uint32_t id, uint64_t* out) const;

  // Own names (storage/own_files.h) of segment files, live or set aside: a
  // segment id with any of them has been handed out and must never be made
  // again. The set-aside ones match no "*.dat" mask, so their bytes are told
  // apart here.
  [[nodiscard]] bool OwnFiles(uint32_t id) const;
  [[nodiscard]] uint64_t SetAsideBytes(uint32_t id) const;
  // The highest copy number among the set-aside files of id (0: none), so
  // that they can be deleted by name without another listing.
  [[nodiscard]] unsigned SetAsideCopies(uint32_t id) const;
  // The plain file (the name given to Take) was listed as a file of id.
  [[nodiscard]] bool EventsFileListed(uint32_t id) const;
  // A set-aside copy of the plain file was listed for id.
  [[nodiscard]] bool PlainFileSetAside(uint32_t id) const;
  // How many live own names (own_files.h) of id were listed as regular
  // files: 4 when a segment's events.dat and its three dictionary files
  // were all there.
  [[nodiscard]] unsigned LiveRegularFiles(uint32_t id) const;
  // The four files of a segment were listed for id, each live or set aside.
  [[nodiscard]] bool WholeSegment(uint32_t id) const;
  // Every id with an own file, ascending. 0 or LGV_E_OUT_OF_MEMORY.
  [[nodiscard]] tResult OwnIds(std::vector<uint32_t>* out) const;

 private:
  // Everything the listing saw of one segment id.
  struct Facts {
    uint32_t id = 0;
    bool fileListed = false;  // the plain file was listed and its stat succeeded
    bool fileDirectory = false;
    bool maskMatched = false;  // an entry matching the mask was listed and statted
    bool maskFailed = false;   // the stat of a matching entry failed
    uint64_t fileSize = 0;
    int64_t fileCreationSeconds = 0;
    uint64_t fileBirthNanos = 0;  // FolderEntry::birthNanos
    uint64_t maskBytes = 0;       // sizes of the matching files, directories not counted
    bool ownFiles = false;        // an own segment file name, live or set aside, was listed
    uint64_t setAsideBytes = 0;   // sizes of the set-aside own files
    unsigned setAsideCopies = 0;  // highest copy number of a set-aside own file
    bool plainSetAside = false;   // a set-aside copy of the plain file was listed
    unsigned liveRegular = 0;     // live own names listed as regular files
    unsigned kinds = 0;           // SEGMENT_KIND_* bits of the own names listed (own_files.h)
  };
  static void Merge(Facts& into, const Facts& f);
  // Take's work on an open listing.
  tResult Collect(cFolderListing& listing, const char* dir, const char* name, const char* mask);
  // Builds facts_ from the facts of every listed entry (reordered).
  void Index(std::vector<Facts>& seen);
  const Facts* Find(uint32_t id) const;

  // Dense: slot i holds id base_ + i, listed or not. Otherwise sorted by
  // id, one entry per id listed.
  std::vector<Facts> facts_;
  bool dense_ = false;
  uint32_t base_ = 0;
};

}  // namespace lgv
