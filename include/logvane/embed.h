// Embedding Logvane in a host program.
//
//   std::unique_ptr<logvane::Host> host;
//   logvane::Host::Open(logvane::LinkedPlugin(), &host);
//   std::unique_ptr<logvane::Service> svc;
//   host->CreateService(&svc);
//   svc->SetReportFolder("/var/lib/app/report");
//   svc->Initialize();
//   svc->api()->OpenFixedDatabase(5, 94);
//   svc->api()->AddEvent(5, record, 94, &id);
//   svc->Close();                                    // and the destructor releases
//
// Nothing here throws; failures are result codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logvane/constants.h"
#include "logvane/ilogvane.h"
#include "logvane/result.h"
#include "tessel/host.h"

// The entry of the plug-in when it is linked into the program (logvane_static).
extern "C" int32_t LogvaneEntry(tessel::iRoot* root, uint32_t reason);

namespace logvane {

struct HostOptions {
  // Path of the plug-in shared library to dlopen, or else the entry of the
  // plug-in linked into this program (LinkedPlugin()).
  std::string pluginPath;
  tessel::tPluginEntry entry = nullptr;
  uint32_t traceLevel = 0;  // 0 = the level in $LOGVANE_TRACE, if any
  std::string hostPath;  // what "%host%" expands to; empty = this executable
};

// Options for the plug-in linked into this program.
inline HostOptions LinkedPlugin() {
  HostOptions o;
  o.entry = &LogvaneEntry;
  return o;
}

class Service;

class Host {
 public:
  // Makes the root object and loads the plug-in. On failure *error says why.
  static tResult Open(const HostOptions& options, std::unique_ptr<Host>* out, std::string* error = nullptr);
  ~Host();

  // A service object: single-instance (the process-wide one) or a new one.
  tResult CreateService(std::unique_ptr<Service>* out, bool newInstance = false);
  tessel::host::Root& root() { return *root_; }

 private:
  Host() = default;
  std::unique_ptr<tessel::host::Root> root_;
  void* library_ = nullptr;  // dlopen handle, when loaded from a file
};

class Service {
 public:
  ~Service();  // Close (if still open) and Release

  // Report folder property (UTF-8 here, stored as UTF-16); before Initialize.
  tResult SetReportFolder(const std::string& folder);
  tResult GetReportFolder(std::string* folder);
  tResult SetProperty(uint32_t propId, tessel::PropTransfer* transfer);
  tResult Initialize();
  tResult Close();
  tResult Flush();  // sends FLUSH_MESSAGE
  iLogvane* api() { return api_; }
  tessel::iObj* obj() { return self_; }

 private:
  friend class Host;
  Service() = default;
  Host* host_ = nullptr;
  tessel::iObj* self_ = nullptr;
  tessel::iObjImpl* impl_ = nullptr;
  iLogvane* api_ = nullptr;
  bool initialized_ = false;
  bool closed_ = false;
};

}  // namespace logvane

