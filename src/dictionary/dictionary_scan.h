// Passes over a dictionary's files that Open makes to learn what the files
// refer to in each other: the record numbers the index names, and the end of
// the data that the records point at.
//
// Both read their file front to back in large blocks and only read; they are
// what lets Open tell a file that lost its tail from one that is whole, so
// that no id and no data offset that something still names is handed out
// again.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "dictionary/object_record.h"
#include "storage/store_file.h"

namespace lgv {

inline constexpr uint64_t RECORD_OUTLIER_SLACK = 1024;

struct cIndexScan {
  // Every child link points inside the node area, at or past the root's
  // end, on the 8-byte grid nodes are laid on, and every record number is
  // one a dictionary can have. False: the area holds what no tree could.
  bool sound = true;
  // Highest record number a slot holds (0: none).
  uint64_t maxRecord = 0;
  // The highest record number that is not an outlier: numbers are taken
  // from the top while one is more than twice the next plus
  // RECORD_OUTLIER_SLACK (record numbers are dense, a damaged slot lands far
  // above them).
  uint64_t corroboratedRecord = 0;
  // Slots that hold a child link.
  uint64_t links = 0;
};

// Reads the node area [16, end) of an index file: every 4-byte word there is
// a slot, since nodes follow each other with no gap. Bytes past the file's
// end count as absent.
[[nodiscard]] tResult ScanIndex(cStoreFile* index, uint64_t end, cIndexScan* out);

inline constexpr uint64_t CORROBORATION_SLACK = 0x20000;  // above a longest name and table

struct cRecordScan {
  // Highest end of a name or property table that a plausible record refers
  // to (0: none).
  uint64_t dataEnd = 0;
  // The highest end that is not an outlier: ends are taken from the top
  // while one is more than twice the next plus CORROBORATION_SLACK (a
  // damaged offset field lands far above the rest; blocks are appended one
  // after the other, so real ends lie close together).
  uint64_t corroboratedEnd = 0;
  // Plausible records that refer to the data file.
  uint64_t referring = 0;
};

// A record as this dictionary writes it: its parent made before it (a lower
// record number) or none, and no name or table over the data file's magic.
// Zero-filled, given-up records are plausible and refer to nothing.
bool PlausibleRecord(const ObjectRecord& record, uint64_t number);

// Reads the count records behind the 12-byte header of a record file.
[[nodiscard]] tResult ScanRecords(cStoreFile* records, uint64_t count, cRecordScan* out);

}  // namespace lgv
