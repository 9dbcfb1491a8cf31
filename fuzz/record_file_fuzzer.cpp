// Fuzz target: the "PLDB" record files (events.dat, objid.dat, g_objid.dat).

#include <cstddef>
#include <cstdint>

#include "format_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const lgvfuzz::FormatTarget* target = lgvfuzz::FindFormatTarget("record_file");
  return lgvfuzz::RunFormatInput(*target, data, size);
}
