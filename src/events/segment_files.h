// The opening and closing of a segment's files inside the event store, and
// the open-segment cap of a database.
//
// Internal to src/events: every function here runs under the lock of the
// segment's database.
#pragma once

#include "base/result.h"
#include "events/event_database.h"

namespace lgv {

// Closes the segment's files (events.dat and its own dictionary) and takes
// it out of its database's open set. The segment stays where it is, neither
// open nor failed, and opens again on its next use; its files exist by then,
// so it is never created anew.
void CloseSegmentFiles(cSegment* s);

// OpenSegment with its most frequent case inline: an open segment of a
// database only counts as used (the open-segment cap closes the least
// recently used one first).
[[nodiscard]] inline tResult UseSegment(cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (s->open && s->database != nullptr) {
    s->lastUse = ++s->database->useClock;
    return LGV_OK;
  }
  return OpenSegment(s);
}

// Deletes the segment's files by name: its four live files and the
// set-aside copies it knows of (setAsideCopies), each with one look and one
// unlink relative to the folder, never a listing of the folder, so that the
// cost of a drop does not grow with the number of segments. The helper
// deletes only own names on regular files and follows no link. A file
// already gone is no failure; LGV_E_DELETE_FAILED when one could not be deleted.
[[nodiscard]] tResult DeleteSegmentFiles(cSegment* s);

// A failure that says nothing about the files: the caller reports the code
// itself, everything else becomes LGV_E_CANNOT_OPEN "cannot open".
[[nodiscard]] tResult SegmentOpenResult(tResult openResult);

// Whole records in an events.dat of size bytes (0 below its header): the
// event count of a segment that is not open.
[[nodiscard]] uint64_t EventCountOfFileSize(uint64_t size, uint32_t recordSize);

// True when the helper opens its files for inspection only.
[[nodiscard]] bool HelperIsReadOnly(cLogvaneHelper* helper);

// Writes a valid events.dat holding no record (its header alone) in place
// of one that was set aside or is missing below the newest segment, so that
// a reader of the formats, which walks segment ids from the first while
// events.dat exists, walks on to the later segments. It is never appended
// to: a set-aside one's segment stays failed, also at later opens (an empty
// events.dat beside a set-aside copy, event_database.cpp), and a segment
// below the newest takes no appends. Best effort, for a writable segment:
// without it the segment is failed all the same. True when it was made.
bool MakeStandInEvents(cSegment* s);

}  // namespace lgv
