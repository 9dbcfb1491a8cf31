// The command line's own read of a database's segments.dat: the record size
// of an existing database comes from there, so that a command never opens a
// database with another record size (which would start it afresh).
//
// Read-only: the file is opened O_RDONLY, nothing is created or locked.
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli {

struct SegmentsHeader {
  enum class State {
    kMissing,     // no segments.dat: the database does not exist
    kValid,       // magic "SDBH" and a record size
    kDamaged,     // shorter than 12 bytes or another magic
    kUnreadable,  // exists but cannot be opened or read (errnoValue says why)
  };
  State state = State::kMissing;
  uint32_t firstSegmentId = 0;
  uint32_t recordSize = 0;
  int errnoValue = 0;
};

SegmentsHeader ReadSegmentsHeader(const std::string& databaseFolder);

}  // namespace lgvcli
