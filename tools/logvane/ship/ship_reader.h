// Walks a database's segments forward for a shipper, from a cursor, and
// says when records were lost before it read them.
//
// It reads through the survey's Follower (read-only, beside a live
// writer), which finds the records and the gaps; this only makes them
// items. What must stay true: every record after the cursor that is still kept is
// handed out once, in order; when retention (or a purge, or a segment set
// aside as damaged) took records the reader had not handed out, a gap item
// stands where they were, never silence. A reader made again from the same
// cursor hands out the same items, gap items included, so that a resend
// carries the same message ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cursor.h"
#include "logvane/follower.h"
#include "logvane/survey.h"

namespace lgvcli {

using logvane::survey::CursorCheck;
using logvane::survey::Follower;
using logvane::survey::SegmentInfo;

struct ShipItem {
  enum class Kind { kEvent, kGap };
  Kind kind = Kind::kEvent;
  // An event: its cursor, segment and index, and the record's bytes (held
  // by the reader until its next Poll).
  Cursor cursor;
  SegmentInfo segment;
  uint32_t index = 0;
  const uint8_t* record = nullptr;
  uint32_t recordSize = 0;
  // A gap: after the record `after` (none: before every record), segments
  // firstSegment..lastSegment lost records, at least `lost` of them
  // (exactly, when `exact`); reading goes on at the start of segment
  // resumeSegment (made at resumeCreated).
  std::optional<Cursor> after;
  uint32_t firstSegment = 0;
  uint32_t lastSegment = 0;
  uint64_t lost = 0;
  bool exact = true;
  uint32_t resumeSegment = 0;
  uint64_t resumeCreated = 0;
  std::string gapId;  // stable name of this gap, for its message id
};

class ShipReader {
 public:
  // resume: the last record shipped (none: begin with the first record
  // kept). The follower is positioned here; it is not owned.
  ShipReader(Follower* follower, std::string label, std::optional<Cursor> resume);

  // Where the resume cursor left the follower: refused when it names what
  // the database never held (Check().why says what).
  const CursorCheck& Check() const { return check_; }

  // Replaces *out with up to max items (fewer when the rest has not landed
  // yet); their records stay valid until the next call. False with *error
  // on a failure to list or read.
  [[nodiscard]] bool Poll(size_t max, std::vector<ShipItem>* out, std::string* error);

 private:
  Follower* follower_;
  std::string label_;
  std::optional<Cursor> last_;  // the last record handed out
  // The records of the items last handed out, one after another: kept from
  // call to call, so that a record costs a copy and no allocation.
  std::vector<uint8_t> records_;
  CursorCheck check_;
};

}  // namespace lgvcli
