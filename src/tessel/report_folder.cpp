#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tessel/host.h"

namespace tessel::host {
namespace {

// Unset and empty variables look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string HomeFolder() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 for no fixed limit, hence the fallback.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

}  // namespace

std::string DefaultReportFolder() { return DefaultReportFolder(::geteuid()); }

std::string DefaultReportFolder(unsigned effectiveUid) {
  std::string folder = Env("LOGVANE_REPORT_FOLDER");
  if (!folder.empty()) return folder;
  // Root reads and writes where the services do, whatever HOME says (sudo
  // keeps the user's).
  if (effectiveUid == 0) return kRootReportFolder;
  // A relative XDG_STATE_HOME is invalid by the XDG rules and is ignored.
  std::string state = Env("XDG_STATE_HOME");
  if (!state.empty() && state.front() == '/') return state + "/logvane/report";
  std::string home = HomeFolder();
  if (home.empty()) return {};
  return home + "/.local/state/logvane/report";
}

}  // namespace tessel::host
