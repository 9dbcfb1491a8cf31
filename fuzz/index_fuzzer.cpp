// Fuzz target: the "ODBT" index files (objbt.dat, g_objbt.dat).

#include <cstddef>
#include <cstdint>

#include "format_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lgvfuzz::FormatTarget* target = lgvfuzz::FindFormatTarget("index");
  return lgvfuzz::RunFormatInput(*target, data, size);
}
