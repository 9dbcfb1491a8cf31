// What the engine makes of a file name, for tools that must tell ours from
// someone else's (include/logvane/survey.h: IsEngineFileName,
// HoldsEventBytes).

#include <cstring>

#include "logvane/survey.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"

namespace logvane::survey {

bool IsEngineFileName(const char* name) { return lgv::IsOwnFileName(name) || lgv::IsKeptFileName(name); }

bool HoldsEventBytes(const char* name, uint64_t bytes) {
  return lgv::SegmentIdOfOwnName(name) != 0 && std::strstr(name, "_events.dat") != nullptr &&
         bytes > lgv::pldb::HEADER_SIZE;
}

}  // namespace logvane::survey
