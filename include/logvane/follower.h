// The one reader that follows a database forward from its files, beside a
// live writer: `events` (with and without --follow) and `ship` read through
// it.
//
// Costs: the folder is listed once, when the follower opens; segments made
// later are learnt from an inotify watch of the folder (the names it
// reports), with a listing again only when the watch lost track (its queue
// overflowed) or after a quiet second. Visiting a segment costs an open, a
// statx, one read per batch of records and a close: reading N segments is
// O(N) system calls, never a listing per segment.
//
// What stays true:
// - Every record after the starting point that is still kept when the
//   follower gets to it is handed out once, in order. A segment's
//   descriptor is held while the segment is read, so a segment dropped or
//   purged while it is read is read to its end all the same.
// - Records the follower could not read because retention, a purge or a
//   set-aside took them first are never passed over in silence: a gap
//   stands where they were (segments, and how many records when known).
// - A segment is finished once a later one exists (a writer appends only to
//   its newest segment) and a read then comes back short; until then the
//   follower waits for more.
// - Drop or purge: ids only go up, except that a purge starts them at 1
//   again; the one rule that tells the two apart is SegmentAfter
//   (logvane/survey.h), applied to the segments learnt so far.
//
// Read-only: O_RDONLY | O_NOFOLLOW, nothing created, locked or written.
// Not thread-safe: one follower per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logvane/result.h"
#include "logvane/survey.h"

namespace logvane::survey {

class LiveNames;

// What one call of Follower::Next hands out.
struct FollowBatch {
  enum class Kind {
    kNone,     // nothing more now (the end without a follow; wait, with one)
    kRecords,  // count records of segment, from index first, at records
    kGap,      // records lost before they were read (below)
  };
  Kind kind = Kind::kNone;
  SegmentInfo segment;  // kRecords: the segment (id and creation time)
  uint32_t first = 0;
  uint32_t count = 0;
  const uint8_t* records = nullptr;  // count x record size bytes; valid until the next call
  // kGap: segments firstSegment..lastSegment lost records the follower had
  // not handed out, `lost` of them (exactly when `exact`, else at least);
  // reading goes on at the start of `resume`.
  uint32_t firstSegment = 0;
  uint32_t lastSegment = 0;
  uint64_t lost = 0;
  bool exact = true;
  SegmentInfo resume;
};

// Where a cursor (the last record a reader was given) leaves a follower.
struct CursorCheck {
  enum class Verdict {
    kResume,   // its segment is there: go on after its record
    kGap,      // its segment went (dropped, purged): a gap comes first
    kRefused,  // the database never held what it names
  };
  Verdict verdict = Verdict::kResume;
  std::string why;  // kRefused: what the cursor names and what the folder holds
  // kResume: empty, or what was found when the cursor names a record past
  // the end of its segment (for the caller to say once).
  std::string note;
  // With a note: how many records the segment holds now, where reading
  // goes on (its last one, held - 1, is the cursor from here on).
  uint32_t held = 0;
};

class Follower {
 public:
  // watch: learn of new segments as they are made (a follow); without it
  // the follower ends (kNone) at the end of the last segment listed.
  Follower(std::string databaseFolder, uint32_t recordSize, bool watch);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Once per segment whose events.dat header is not one of recordSize
  // records (damaged, another size), with its path; its records are not
  // read. A file still empty (made a moment ago) is not reported.
  void OnDamagedHeader(std::function<void(const std::string& path)> report);

  // Names are read while their segments are: the follower pins the
  // dictionary of the segment it reads (LiveNames::Pin). Not owned.
  void AttachNames(LiveNames* names) { names_ = names; }

  // Starts the watch (when asked for), then lists the folder: a segment made
  // in between is not missed. A database folder that is not there reads as
  // empty. LGV_E_READ_FAILED with *error ("<path>: <reason>").
  [[nodiscard]] tResult Open(std::string* error);

  // The segment ids the listing found, ascending.
  const std::vector<uint32_t>& listed() const { return listed_; }

  // One segment as its events.dat is now (statx): LGV_E_NOT_FOUND when it
  // is not there. For positioning (how many records a segment holds).
  [[nodiscard]] tResult Examine(uint32_t id, SegmentInfo* out, std::string* error) const;

  // Where reading begins: at record index of segment (as Examine gave it),
  // or at the first record of the first segment there is or will be.
  void StartAt(const SegmentInfo& segment, uint32_t index);
  void StartAtFirst();
  // After the record (segment, index) of a segment made at created. A
  // segment id the folder never held is refused, unless a drop or a purge
  // explains it (then the follower starts with a gap). An index past the
  // end of the segment that is there goes on at the segment's end
  // (min(index + 1, records it holds now), with CursorCheck::note): nothing
  // is handed out twice, nothing written later at a lower index is passed
  // over, and a finished segment goes on at the next one. Costs a statx per
  // listed segment when the cursor's segment is gone.
  [[nodiscard]] CursorCheck StartAfter(uint32_t segment, uint32_t index, uint64_t created, std::string* error);

  // Hands out the next records (at most maxRecords, all of one segment),
  // a gap, or kNone. LGV_E_READ_FAILED with *error.
  [[nodiscard]] tResult Next(uint32_t maxRecords, FollowBatch* out, std::string* error);

  // Sleeps until the folder changes, timeoutMs passes or a signal comes.
  // Only with a watch. False with *error when poll(2) fails.
  [[nodiscard]] bool Wait(int timeoutMs, std::string* error);
  // The watch's descriptor, for a caller that waits on several followers
  // (-1 without a watch); call Next after it is readable.
  int descriptor() const;

  uint32_t recordSize() const { return recordSize_; }
  const std::string& folder() const { return folder_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string folder_;
  uint32_t recordSize_;
  std::vector<uint32_t> listed_;
  LiveNames* names_ = nullptr;
};

}  // namespace logvane::survey
