// The retention step of MaintainDatabase.
//
// Retention compares with "greater than" (rotation with "at least"), so a
// database can hold its limit plus one record between two appends.
//
// Write order: the header naming the new first segment is written before
// the dropped segment's files are deleted. When that write fails nothing is
// dropped: deleting first would leave a header whose first segment is gone,
// and the next open would start the database over from segment 1.

#include "events/retention.h"

#include "events/segment_files.h"
#include "events/segments_header.h"
#include "logvane/constants.h"

namespace lgv {
namespace {

bool MustDrop(cEventDatabase* db, bool force) LGV_REQUIRES(db->lock) {
  if (force) return true;
  const uint64_t bytes = db->limits[LIMIT_TOTAL_BYTES];
  const uint64_t events = db->limits[LIMIT_TOTAL_EVENTS];
  const uint64_t age = db->limits[LIMIT_OLDEST_AGE];
  if (bytes != 0 && db->totalBytes > bytes) return true;
  if (events != 0 && db->totalEvents > events) return true;
  if (age != 0 && SegmentAge(db->segments.front().segment) > age) return true;
  return false;
}

}  // namespace

tResult RetainSegments(cEventDatabase* db, bool force) {
  while (db->segments.size() >= 2 && MustDrop(db, force)) {
    if (db->readOnly) return LGV_E_PROHIBITED;
    const SegmentEntry dropped = db->segments.front();
    const uint32_t oldFirst = db->header.firstSegmentId;
    db->header.firstSegmentId = db->segments[1].id;
    if (!WriteSegmentsHeader(db)) {
      db->header.firstSegmentId = oldFirst;
      return LGV_E_WRITE_FAILED;
    }
    db->segments.pop_front();
    // Closed first, then deleted by name: no listing of the folder, so a
    // drop costs the same whatever the number of segments. A file that
    // cannot be deleted now keeps its id in the list at the next open,
    // which drops it again.
    CloseSegmentFiles(dropped.segment);
    (void)DeleteSegmentFiles(dropped.segment);
    FreeSegment(dropped.segment);
    db->totalEvents -= dropped.eventCount;
    db->totalBytes -= dropped.bytes;
    // The entries after it move one place down in ordinals, all at once.
    db->ordinalOrigin += dropped.eventCount;
    force = false;
  }
  return LGV_OK;
}

}  // namespace lgv
