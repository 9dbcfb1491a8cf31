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
// Link logvane::logvane (CMake) or `pkg-config --libs logvane`; a host that
// loads liblogvane.so instead links logvane::host alone.
//
// Nothing here throws; failures are result codes (logvane/result.h).
// Ownership: a Host owns its root object and, when it loaded one, the
// plug-in library; a Service handle belongs to its Host and must be
// destroyed before it (the Host's destructor unloads the plug-in, whose code
// the Service calls). Threads: Host::Open, the Host's destructor and a
// Service's SetReportFolder, SetProperty, Initialize, Close and destructor
// are for one thread at a time on a Service; the methods of api() may be
// called from any thread at once, also while Flush or Close run.
//
// One writer per report folder: Initialize of a writable service object
// answers LGV_E_LOCKED when another service object writes that
// folder, in another process or in this one; read-only objects
// (PROP_READ_ONLY) take no lock and coexist with the writer and each other.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logvane/constants.h"
#include "logvane/ilogvane.h"
#include "logvane/ilogvane_batch.h"
#include "logvane/result.h"
#include "tessel/host.h"

// The entry of the plug-in when it is linked into the program (logvane::plugin).
extern "C" int32_t LogvaneEntry(tessel::iRoot* root, uint32_t reason);

namespace logvane {

struct HostOptions {
  // The plug-in file to load (liblogvane.so), or empty to use entry. A path:
  // a bare name is a file in the working folder, never a library searched
  // for. Before loading, its metadata note is read (tessel/plugin_metadata.h)
  // and a file that is not a Logvane plug-in of a version this host knows is
  // refused without being loaded.
  std::string pluginPath;
  // The entry of the plug-in linked into this program (LinkedPlugin()); used
  // when pluginPath is empty.
  tessel::tPluginEntry entry = nullptr;
  // Trace lines at or below this level go to stderr (300 errors, 500 and
  // 600 details); 0 = the decimal level in $LOGVANE_TRACE, if any.
  uint32_t traceLevel = 0;
  // What "%host%" expands to (the host object's name); empty = this executable.
  std::string hostPath;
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
  // Makes the root object and loads the plug-in (its entry with reason 100).
  //   options  in   what to load.
  //   out      out  required: the host on success, null on failure.
  //   error    out  optional: on failure, what went wrong (naming the file).
  // Returns 0; LGV_E_INVALID_ARG for a null out, or neither pluginPath nor entry;
  // LGV_E_NOT_FOUND when the file cannot be found or dlopen fails; LGV_E_INVALID_SIGNATURE
  // "Invalid signature" for a file that is not a Logvane plug-in (not an ELF
  // shared library of this machine, no or damaged metadata, another plug-in
  // or interface); LGV_E_INVALID_VERSION for metadata of a format or
  // interface version this host does not know; LGV_E_NOT_FOUND when the loaded
  // file exports no LogvaneEntry; LGV_E_CANNOT_OPEN when the plug-in's entry
  // refuses to load (its trace at level 300 says why); LGV_E_OUT_OF_MEMORY memory.
  static tResult Open(const HostOptions& options, std::unique_ptr<Host>* out, std::string* error = nullptr);
  // Unloads the plug-in (reason 101), destroys the root and then closes the
  // library. Every Service of this host must be gone before.
  ~Host();

  // A handle to a service object.
  //   out          out  required: the handle on success, null on failure.
  //   newInstance  in   false: the process-wide single-instance object
  //                     (interface 49036), the same object for every such
  //                     handle until the last one is destroyed; true: a new
  //                     object (interface 49292) of its own.
  // Handles of the single-instance object share its state: Initialize or
  // Close through one is seen by all. Returns 0; LGV_E_INVALID_ARG for a null out;
  // LGV_E_NO_INTERFACE when the plug-in offers no such interface; the creation
  // callback's failure (LGV_E_NOT_FOUND when it made no object); LGV_E_OUT_OF_MEMORY memory.
  tResult CreateService(std::unique_ptr<Service>* out, bool newInstance = false);
  // Our host layer's root: the framework side the plug-in calls into.
  tessel::host::Root& root() { return *root_; }

 private:
  Host() = default;
  std::unique_ptr<tessel::host::Root> root_;
  void* library_ = nullptr;  // dlopen handle, when loaded from a file
};

class Service {
 public:
  // Closes the object if this handle initialized it and did not close it,
  // then releases the handle (the object goes with its last handle).
  ~Service();

  // The report folder (UTF-8 here, handed over as UTF-16); set before
  // Initialize. An empty folder means "%Report%", the default report folder
  // ($LOGVANE_REPORT_FOLDER, else $XDG_STATE_HOME/logvane/report, else
  // ~/.local/state/logvane/report). Missing levels are created (0700) by
  // Initialize. Returns 0; LGV_E_UTF8_CONVERSION for text that is not UTF-8.
  tResult SetReportFolder(const std::string& folder);
  // The folder as set (empty when none was). Returns 0; LGV_E_INVALID_ARG for null.
  tResult GetReportFolder(std::string* folder);
  // Any service property (logvane/constants.h: PROP_READ_ONLY, PROP_HOST_VALUE,
  // ...), through a transfer record the caller owns. Returns the property's
  // code: LGV_E_PROPERTY_UNKNOWN for an unknown property or a set of a read-only one,
  // LGV_E_BUFFER_TOO_SMALL for a get into a buffer too small, LGV_E_INVALID_STATE for setting
  // PROP_READ_ONLY after Initialize; LGV_E_INVALID_ARG for a null transfer.
  tResult SetProperty(uint32_t propId, tessel::PropTransfer* transfer);
  // Opens the service on its report folder: takes the folder's writer lock
  // (unless read-only), opens the global dictionary and database 0, and
  // registers the start-up objects. A failed Initialize leaves nothing held.
  // Returns 0; LGV_E_LOCKED when another service object writes the
  // folder (in another process or this one); LGV_E_ALREADY_DONE when this object is
  // open already; LGV_E_CANNOT_OPEN when the folder, the global dictionary or
  // database 0 cannot be opened (read-only: a global dictionary that cannot
  // be opened leaves the service open without it; its objects answer
  // LGV_E_CANNOT_OPEN and one error trace line names the file); the OS's code (LGV_E_ACCESS_DENIED access denied,
  // ...) when the folder cannot be created or locked.
  tResult Initialize();
  // Closes every database and gives up the global dictionary and the folder
  // lock. Calls still running finish; later ones fail (see ilogvane.h).
  // Returns 0; LGV_E_NOT_INITIALIZED for a handle without an object.
  tResult Close();
  // Writes every open database's files through to the disk (fdatasync): the
  // flush message, sent to this object only. Returns 0.
  tResult Flush();
  // The iLogvane face of the object: valid as long as this handle; every
  // method of it may be called from any thread (include/logvane/ilogvane.h).
  iLogvane* api() { return api_; }
  // The object's batch face (logvane/ilogvane_batch.h), valid as long as
  // this handle; null for a plug-in file that has none (use AddEvent then).
  iLogvaneBatch* batch() { return batch_; }
  // The object's system table, for framework calls of the host's own.
  tessel::iObj* obj() { return self_; }

 private:
  friend class Host;
  Service() = default;
  Host* host_ = nullptr;
  tessel::iObj* self_ = nullptr;
  tessel::iObjImpl* impl_ = nullptr;
  iLogvane* api_ = nullptr;
  iLogvaneBatch* batch_ = nullptr;
  bool initialized_ = false;
  bool closed_ = false;
};

}  // namespace logvane
