// The limits the last `logvane watch` set on a database, as its limits file
// holds them (logvane/limits_file.h gives the file; docs/limits-file.md the
// entries). The engine keeps limits for one run only, so this is what lets
// `stats` and `disk-usage`, run beside the watcher or after it, say what
// bounds the database.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lgvcli {

struct RecordedLimits {
  std::string setBy;  // the command that set them ("watch")
  // The folder budget the limits were derived from, and the size of the
  // file system it is a share of; both 0 when the limits were given.
  uint64_t budget = 0;
  uint64_t fileSystemBytes = 0;
  // Limit name (as --limit spells it) -> value in events, bytes or seconds,
  // in the order they were set. Only limits that are set (not 0).
  std::vector<std::pair<std::string, uint64_t>> limits;
};

// Reads the database folder's limits file. A missing file is no error
// (*exists false). A file that is not a limits file, or holds a name or a
// value that means nothing here, fails with *error saying why.
[[nodiscard]] bool LoadRecordedLimits(const std::string& databaseFolder, RecordedLimits* out, bool* exists,
                                      std::string* error);

// Replaces the database's limits file whole (atomically: readers see the
// old file or the new one).
[[nodiscard]] bool SaveRecordedLimits(const std::string& reportFolder, const std::string& databaseFolderName,
                                      const RecordedLimits& limits, std::string* error);

// Sets name to value in limits->limits (a value of 0 removes it): a limit
// given twice is recorded once, with its last value.
void SetRecordedLimit(RecordedLimits* limits, const std::string& name, uint64_t value);

// For the commands that show limits: true with *out filled when the
// database folder holds a limits file; a file that is not one is said on
// stderr and shows as none.
bool LoadLimitsToShow(const std::string& databaseFolder, RecordedLimits* out);

// {"set_by", "budget", "file_system_bytes", and each limit by its name with
// '-' as '_'}; budget and file_system_bytes are null for given limits.
nlohmann::json LimitsJson(const RecordedLimits& limits);

// One line: "total-bytes=4.0G segment-bytes=409.6M segment-age=1d (set by
// watch: the default budget, 4.0G for a file system of 38.2G)"; "none" for no
// limit. exact: bytes and seconds as exact counts ("total-bytes=4294967296",
// "... 4294967296 bytes for a file system of ... bytes").
std::string LimitsText(const RecordedLimits& limits, bool exact);

}  // namespace lgvcli
