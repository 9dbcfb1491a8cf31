// The name of the central database that holds one source's records: the
// host and the source database joined by '.', each written so that the
// engine's database-name rules take it and the two can be read back:
//   HOST "." DB
// where every byte other than A-Z, a-z, 0-9, '-' and '_' is written %XX
// (two upper-case hex digits), so neither part holds a '.' of its own, a
// '/', a control byte or anything a folder name cannot be. DB is a fixed
// database's index in decimal ("5"), or a dynamic database's name; a name
// made of decimal digits alone has its first digit written %3X, so that it
// never reads as an index. E.g. host "web 1", database "watch":
// "web%201.watch"; host "h1", database 5: "h1.5".
//
// Every such name holds a '.', so it never is a fixed database's folder
// (00..2F) nor the central folder's own databases (kGapsDatabase).
#pragma once

#include <string>

namespace lgvcli::collect {

// The database gaps of every source are recorded in (gap_record.h).
inline constexpr const char* kGapsDatabase = "gaps";

// The source database as a message names it: a fixed index or a name.
struct SourceDatabase {
  bool dynamic = false;
  unsigned fixedIndex = 0;
  std::string name;  // dynamic
  std::string Label() const { return dynamic ? name : std::to_string(fixedIndex); }
};

// False with *why when the name would be longer than a folder name may be
// (255 bytes).
[[nodiscard]] bool CentralDatabaseName(const std::string& host, const SourceDatabase& database, std::string* out,
                                       std::string* why);

// The host and source database of a central name; false for a name that
// no source has (no '.', a bad %XX, a byte that would have been escaped).
[[nodiscard]] bool ParseCentralDatabaseName(const std::string& name, std::string* host, SourceDatabase* database);

}  // namespace lgvcli::collect
