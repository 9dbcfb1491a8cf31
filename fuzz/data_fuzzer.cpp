// Fuzz target: the "ODBD"/"ODBO" data files (objdt.dat, g_objdt.dat).

#include <cstddef>
#include <cstdint>

#include "format_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lgvfuzz::FormatTarget* target = lgvfuzz::FindFormatTarget("data");
  return lgvfuzz::RunFormatInput(*target, data, size);
}
