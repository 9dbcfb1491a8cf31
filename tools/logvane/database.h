// Naming and opening the database a command works on.
//
// A command never opens an existing database with another record size than
// the one it holds: the service refuses it. So the record size comes from
// the folder by the service's own rule (logvane/survey.h: segments.dat, or
// the events.dat headers when those contradict it or it is damaged) and
// --record-size matters only when a database is created.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "session.h"

namespace logvane::survey {
class SegmentReader;
}

namespace lgvcli {

struct DatabaseSpec {
  bool dynamic = false;
  uint32_t fixedIndex = 0;  // 0..47 when not dynamic
  std::string name;         // UTF-8 name when dynamic

  std::string Label() const;       // "5" or the name
  std::string FolderName() const;  // "05" or the name
};

// "0".."47" name fixed databases; any other text names a dynamic database.
// A number outside 0..47 is a usage error (kExitUsage); a dynamic name that
// could reach outside the report folder or into a fixed database's folder
// is refused (kExitFailure). Prints why; returns kExitOk on success.
int ParseDatabaseSpec(std::string_view text, DatabaseSpec* out);

// Why a dynamic database name is refused, or empty when it is fine.
std::string DynamicNameProblem(std::string_view name);

struct OpenedDatabase {
  DatabaseSpec spec;
  uint32_t index = 0;  // the service's index for this run (dynamic: 48..254)
  uint32_t recordSize = 0;
  uint32_t headerFirstSegment = 0;
  std::string folder;
};

// Opens a database of the session's folder. createRecordSize 0: it must exist.
// Otherwise a missing database is created with that record size, and an
// existing one with another record size is refused. Prints failures and
// returns an exit code.
int OpenDatabase(Session& session, const DatabaseSpec& spec, uint32_t createRecordSize, OpenedDatabase* out);

// OpenDatabase for a command that reads the files alone (events, ship):
// a fixed database is not opened in the service, whose open examines every
// file of every segment; its index is its own. A dynamic database is
// opened there all the same, for the index its ids carry in this run.
int OpenDatabaseToRead(Session& session, const DatabaseSpec& spec, OpenedDatabase* out);

// The report folder a database folder (OpenedDatabase::folder) lies in.
std::string ReportFolderOf(const std::string& databaseFolder);

// Makes reader say on stderr, once per segment, that a segment's events.dat
// is not a record file of the database's record size and its records are
// skipped (the reader goes on with the other segments).
void ReportSkippedSegments(logvane::survey::SegmentReader* reader);

}  // namespace lgvcli
