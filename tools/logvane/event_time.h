// Times the command line reads (--since, --until): UTC only, as
//   2024-05-01                    midnight
//   2024-05-01T10:00:00[.fff][Z]  or with a space instead of T
//   @1714557600                   seconds since 1970
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli {

// As a file time (100-ns units since 1601 UTC). False when not a time.
[[nodiscard]] bool ParseTime(const std::string& text, uint64_t* fileTime);

}  // namespace lgvcli
