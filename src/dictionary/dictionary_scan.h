// Passes over a dictionary's files that Open makes to learn what the files
// refer to in each other: the record numbers the index names, the end of
// the data that the records point at, and how far past what a file holds
// the others can account for.
//
// All of them read front to back in large blocks (the data bound also reads
// the property tables it needs) and only read; they are what lets Open tell
// a file that lost its tail from a damaged field in another, so that no id
// and no data offset that something still names is handed out again, and
// no damaged field makes a file be padded by gigabytes.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "dictionary/object_record.h"
#include "storage/store_file.h"

namespace lgv {

// Record numbers above what a record file holds that need no slot to be
// believed: one per interruption between a record's write and its slot's
// (find_object / object_records write the record first), and anonymous
// objects, which never get a slot.
inline constexpr uint64_t RECORD_PAD_SLACK = 1024;

struct cIndexScan {
  // Every child link points inside the node area, at or past the root's
  // end, on the 8-byte grid nodes are laid on, and every record number is
  // one a dictionary can have. False: the area holds what no tree could.
  bool sound = true;
  // The end of the node area that was read (the end asked for, at most the
  // file's length); a later pass over the same area uses it.
  uint64_t end = 0;
  // Highest record number a slot holds (0: none).
  uint64_t maxRecord = 0;
  // Slots that hold a record number above the floor the pass was given.
  uint64_t slotsAbove = 0;
  // Slots that hold a child link.
  uint64_t links = 0;
};

// Reads the node area [16, end) of an index file: every 4-byte word there is
// a slot, since nodes follow each other with no gap. Bytes past the file's
// end count as absent.
[[nodiscard]] tResult ScanIndex(cStoreFile* index, uint64_t end, uint64_t floor, cIndexScan* out);

struct cRecordScan {
  // Highest end of a name or property table that a plausible record refers
  // to (0: none).
  uint64_t dataEnd = 0;
  // Plausible records that refer to the data file.
  uint64_t referring = 0;
};

// A record as this dictionary writes it: its parent made before it (a lower
// record number) or none, and no name or table over the data file's magic.
// Zero-filled, given-up records are plausible and refer to nothing.
bool PlausibleRecord(const ObjectRecord& record, uint64_t number);

// Reads the count records behind the 12-byte header of a record file.
[[nodiscard]] tResult ScanRecords(cStoreFile* records, uint64_t count, cRecordScan* out);

// What the data file may lack above the bytes it holds without a record
// being damaged: the blocks the records name there, and what lies between
// them that no record names.
//
// Per entry of a property table that lies above what the data file holds,
// for the value block it points at (unseen: the table is lost with it).
inline constexpr uint64_t UNSEEN_VALUE_ALLOWANCE = 4096;
// Given-up value blocks (a value that grew moved and left zeros) and blocks
// an interruption left unnamed, in the part that was lost.
inline constexpr uint64_t DATA_PAD_SLACK = 0x100000;

// The highest end of the data file that the count plausible records can
// account for when the file holds held bytes: held, plus for every record
// the parts above held of its name and its table, the tables it gave up on
// its way to its entry count (each added entry appends the whole table and
// zeroes the old one) when its table lies above held, and the parts above
// held of its values' blocks (read from its table when the data file holds
// it, UNSEEN_VALUE_ALLOWANCE per entry when the table lies above held),
// plus DATA_PAD_SLACK. A table inside held that the file cannot give (a
// fresh file standing for a set-aside one) adds nothing: its values lay
// below it.
[[nodiscard]] tResult DataEndBound(cStoreFile* records, uint64_t count, cStoreFile* data, uint64_t held,
                                   uint64_t* bound);

// How the property values of a data file whose magic is damaged read: each
// sampled value byte that is 0 or printable ASCII as it stands counts for
// the plain form, each that is so once unscrambled for "ODBO" (values are
// mostly integers, which hold zero bytes, and text). *vote > 0 leans to
// "ODBO", < 0 to "ODBD", 0 says nothing. Reads at most VOTE_VALUES values
// of at most VOTE_BYTES bytes each, from the first records with properties.
inline constexpr uint32_t VOTE_VALUES = 256;
inline constexpr uint32_t VOTE_BYTES = 64;
[[nodiscard]] tResult ScrambledVote(cStoreFile* records, uint64_t count, cStoreFile* data, uint64_t dataSize,
                                    int64_t* vote);

}  // namespace lgv
