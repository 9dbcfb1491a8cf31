// One run of the command line against one report folder: the host, the
// service object on the folder, and the global options every command shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logvane/embed.h"

namespace lgvcli {

struct GlobalOptions {
  std::string folder;     // empty: the embedded default report folder
  uint32_t traceLevel = 0;  // trace lines at or below it go to stderr; 0 none
  bool readOnly = false;  // inspection only: PROP_READ_ONLY before Initialize
};

class Session {
 public:
  explicit Session(GlobalOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // What a command may do to a folder that is not a report folder yet.
  enum class Folder {
    kExisting,  // it must exist and hold the global dictionary (g_objid.dat)
    kMayCreate,  // Initialize makes it (add, find --create)
  };

  // Loads the plug-in, creates the service on the folder and initialises it.
  // On failure prints why and returns false.
  [[nodiscard]] bool Open(Folder folder = Folder::kExisting);

  logvane::iLogvane* api() { return service_->api(); }
  // The host's root object: the parent of structure objects a command makes.
  tessel::iObj* rootObj() { return host_->root().root()->Obj(); }
  const std::string& folder() const { return options_.folder; }
  bool readOnly() const { return options_.readOnly; }

 private:
  GlobalOptions options_;
  // Declared before service_: the service closes before the host goes.
  std::unique_ptr<logvane::Host> host_;
  std::unique_ptr<logvane::Service> service_;
};

}  // namespace lgvcli
