// The fuzz targets: one per on-disk format, each with the places its files
// take in a report folder.
//
// An input is tried at every place of its target in turn: each time a fresh
// copy of the template folder gets the input as that one file, and the
// folder is opened read-only and then writable (exercise.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lgvfuzz {

struct FormatTarget {
  const char* name;                     // the fuzzer is fuzz_<name>
  std::string_view magic;               // what every file the engine writes in the format starts with
  std::span<const char* const> places;  // paths relative to the report folder
};

std::span<const FormatTarget> FormatTargets();
const FormatTarget* FindFormatTarget(std::string_view name);

// Runs one input through every place of target. Returns 0 (the fuzzer's
// "keep going").
int RunFormatInput(const FormatTarget& target, const uint8_t* data, size_t size);

}  // namespace lgvfuzz
