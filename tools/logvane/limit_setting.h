// --limit NAME=VALUE: the limit names of the command line, their types and
// the units their values take.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lgvcli {

struct LimitSetting {
  std::string name;
  uint32_t type = 0;         // LIMIT_* of include/logvane/constants.h
  uint64_t value = 0;        // bytes, seconds or records
  bool serviceWide = false;  // service-bytes: set on ALL_DATABASES
};

// Byte counts take B, K, M, G, T, P or E (powers of 1024; a decimal
// fraction with a unit: 1.5G), as human_units.h prints them; ages s, m, h
// or d (a bare number is seconds); event counts are plain numbers. On failure *error
// says what is wrong.
[[nodiscard]] bool ParseLimit(std::string_view text, LimitSetting* out, std::string* error);

// Every --limit of a command, in order. False with "--limit: <what is
// wrong>" in *error at the first that does not parse.
[[nodiscard]] bool ParseLimits(const std::vector<std::string>& texts, std::vector<LimitSetting>* out,
                               std::string* error);

// Whether a limit name counts bytes (an age: seconds), for printing.
bool IsSizeLimitName(std::string_view name);
bool IsAgeLimitName(std::string_view name);

// Parts shared with other options.
[[nodiscard]] bool ParseCount(std::string_view text, uint64_t* value);
[[nodiscard]] bool ParseSize(std::string_view text, uint64_t* value);
[[nodiscard]] bool ParseAge(std::string_view text, uint64_t* seconds);

}  // namespace lgvcli
