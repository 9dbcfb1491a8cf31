// Fuzz target: segments.dat (the "SDBH" header of a database).

#include <cstddef>
#include <cstdint>

#include "format_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lgvfuzz::FormatTarget* target = lgvfuzz::FindFormatTarget("segments");
  return lgvfuzz::RunFormatInput(*target, data, size);
}
