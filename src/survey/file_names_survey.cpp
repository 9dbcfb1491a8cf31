// What the engine makes of a file name, for tools that must tell ours from
// someone else's (include/logvane/survey.h: IsEngineFileName,
// HoldsEventBytes, HoldsGlobalDictionary).

#include <sys/stat.h>

#include <cstring>

#include "logvane/survey.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"

namespace logvane::survey {

bool IsEngineFileName(const char* name) { return lgv::IsOwnFileName(name) || lgv::IsKeptFileName(name); }

bool HoldsEventBytes(const char* name, uint64_t bytes) {
  return lgv::SegmentIdOfOwnName(name) != 0 && std::strstr(name, "_events.dat") != nullptr &&
         bytes > lgv::record_file_format::HEADER_SIZE;
}

bool HoldsGlobalDictionary(const std::string& reportFolder) {
  for (const char* name : {"g_objid.dat", "g_objbt.dat", "g_objdt.dat"}) {
    struct stat st {};
    if (lgv::IsLiveOwnFileName(name) && ::lstat((reportFolder + "/" + name).c_str(), &st) == 0) return true;
  }
  return false;
}

}  // namespace logvane::survey
