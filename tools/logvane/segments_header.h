// The command line's own read of a database's segments.dat: the record size
// of an existing database comes from there, so that a command never opens a
// database with another record size (which would start it afresh).
//
// Read-only: the files are opened O_RDONLY, nothing is created or locked.
// The bytes and the record size limit are the engine's
// (events/segments_format.h, storage/record_file_format.h).
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli {

struct SegmentsHeader {
  enum class State {
    kMissing,     // no segments.dat: the database does not exist
    kValid,       // magic "SDBH" and a record size
    kDamaged,     // shorter than 12 bytes, another magic, or a record size of 0 or beyond the maximum
    kUnreadable,  // exists but cannot be opened or read (errnoValue says why)
  };
  State state = State::kMissing;
  uint32_t firstSegmentId = 0;
  uint32_t recordSize = 0;
  int errnoValue = 0;
};

SegmentsHeader ReadSegmentsHeader(const std::string& databaseFolder);

// The record size that most of the folder's events.dat headers give ("PLDB",
// 12, a size from 1 to the maximum), 0 when none gives one.
uint32_t RecordSizeOfSegmentFiles(const std::string& databaseFolder);

// The record size the service takes the database to have: the files'
// (RecordSizeOfSegmentFiles) when segments.dat is damaged or the newest
// events.dat and most of them contradict it, else the header's; 0 when
// neither can say. The same rule as the service's own open, so that the
// command asks for the size the service will accept.
uint32_t DatabaseRecordSize(const std::string& databaseFolder, const SegmentsHeader& header);

}  // namespace lgvcli
