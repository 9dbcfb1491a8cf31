#include "session.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "output.h"
#include "tessel/host.h"

namespace lgvcli {

Session::Session(GlobalOptions options) : options_(std::move(options)) {
  if (options_.folder.empty()) options_.folder = tessel::host::DefaultReportFolder();
  // Doubled and trailing separators count as one; keep a single form so
  // that paths the command line builds itself match the service's.
  std::string clean;
  for (char c : options_.folder) {
    if (c == '/' && !clean.empty() && clean.back() == '/') continue;
    clean += c;
  }
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  options_.folder = clean;
}

Session::~Session() {
  if (service_) (void)service_->Close();
  service_.reset();
  host_.reset();
}

bool Session::Open(Folder folder) {
  // Initialize makes a missing report folder and the global dictionary in
  // it. Only a command that means to create may let it: a reading command
  // with a mistyped --folder must not leave a report folder behind, nor
  // write one into a folder of other files.
  if (options_.readOnly || folder == Folder::kExisting) {
    struct stat st {};
    errno = 0;
    if (::stat(options_.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      ReportError("report folder " + options_.folder + ": " + (errno != 0 ? std::strerror(errno) : "not a folder"));
      return false;
    }
  }
  if (!options_.readOnly && folder == Folder::kExisting) {
    // Any one of the global dictionary's files marks a report folder: one
    // of them damaged or gone leaves the folder what it is (the service
    // sets the damage aside and goes on).
    bool found = false;
    for (const char* name : {"/g_objid.dat", "/g_objbt.dat", "/g_objdt.dat"}) {
      struct stat st {};
      if (::lstat((options_.folder + name).c_str(), &st) == 0) found = true;
    }
    if (!found) {
      ReportError(options_.folder + " is not a report folder (no g_objid.dat); nothing was created");
      return false;
    }
  }
  logvane::HostOptions hostOptions = logvane::LinkedPlugin();
  hostOptions.traceLevel = options_.traceLevel;
  std::string why;
  logvane::tResult r = logvane::Host::Open(hostOptions, &host_, &why);
  if (logvane::Failed(r)) {
    ReportFailure(why.empty() ? "loading the plug-in" : "loading the plug-in (" + why + ")", r);
    return false;
  }
  // The host reads a level of 0 as "take $LOGVANE_TRACE"; here 0 means none.
  host_->root().SetTraceLevel(options_.traceLevel);
  r = host_->CreateService(&service_);
  if (logvane::Failed(r)) {
    ReportFailure("creating the service", r);
    return false;
  }
  r = service_->SetReportFolder(options_.folder);
  if (logvane::Failed(r)) {
    ReportFailure("setting the report folder " + options_.folder, r);
    return false;
  }
  if (options_.readOnly) {
    uint32_t on = 1;
    tessel::PropTransfer transfer{};
    transfer.position = reinterpret_cast<uint8_t*>(&on);
    transfer.bufferSize = sizeof on;
    transfer.request = tessel::PROP_REQ_SET;
    r = service_->SetProperty(logvane::PROP_READ_ONLY, &transfer);
    if (logvane::Failed(r)) {
      ReportFailure("setting read-only inspection", r);
      return false;
    }
  }
  r = service_->Initialize();
  if (logvane::Failed(r)) {
    if (r == logvane::LGV_E_LOCKED) {
      ReportFailure("Initialize " + options_.folder + " (another process writes it; --read-only inspects it)", r);
    } else {
      ReportFailure("Initialize " + options_.folder, r);
    }
    return false;
  }
  return true;
}

}  // namespace lgvcli
