// One run of the command line against one report folder: the host, the
// service object on the folder, and the global options every command shares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logvane/embed.h"

namespace lgvcli {

struct GlobalOptions {
  std::string folder;       // empty: the embedded default report folder
  uint32_t traceLevel = 0;  // trace lines at or below it go to stderr; 0 none
  bool readOnly = false;    // --read-only: even a writing command opens for inspection only
};

class Session {
 public:
  explicit Session(GlobalOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // What a command may do to a folder that is not a report folder yet.
  enum class Folder {
    kExisting,   // it must exist and hold the global dictionary (g_objid.dat)
    kMayCreate,  // Initialize makes it (add, find --create)
  };

  // What a command does to the folder. A reader opens it as an inspection
  // (PROP_READ_ONLY before Initialize): no lock, no write, no start-up
  // objects registered, so it works beside a live writer and leaves every
  // byte as it was. Only commands that change the folder ask for kWrite.
  enum class Access { kRead, kWrite };

  // Loads the plug-in, creates the service on the folder and initialises it.
  // On failure prints why and returns false.
  [[nodiscard]] bool Open(Folder folder = Folder::kExisting, Access access = Access::kRead);

  logvane::iLogvane* api() { return service_->api(); }
  // The batch face (AddEvents); null for a plug-in without one.
  logvane::iLogvaneBatch* batch() { return service_->batch(); }
  // Writes every open database's files through to the disk (the flush
  // message): what a writer does before it tells anyone a record is stored.
  logvane::tResult Flush() { return service_->Flush(); }
  // The host's root object: the parent of structure objects a command makes.
  tessel::iObj* rootObj() { return host_->root().root()->Obj(); }
  const std::string& folder() const { return options_.folder; }
  const GlobalOptions& options() const { return options_; }
  // A command stored something (an event, an object): the folder it made
  // stays whatever happens next.
  void MarkKept() { kept_ = true; }

  // After a failed command: removes the report folder when this run made it
  // (it was not there before Open), stored nothing in it (MarkKept) and it
  // holds no event record, so that a mistyped --folder leaves nothing behind. Closes the service first. Only
  // own names are deleted; a folder holding anything else stays. A folder
  // that was there without a global dictionary gets back what it held: the
  // own files and folders this run made in it go.
  void DiscardFolderIfMadeInVain();

  // Before Open: --read-only was given. After: Open chose an inspection (a
  // reader, or --read-only).
  bool readOnly() const { return readOnly_; }

 private:
  GlobalOptions options_;
  bool readOnly_ = false;  // --read-only until Open decides
  // The folders Open found missing, deepest first, that Initialize made.
  std::vector<std::string> madeFolders_;
  // The folder was there but held no global dictionary: Initialize makes
  // one, and entriesBefore_ is what the folder held before.
  bool madeDictionary_ = false;
  std::vector<std::string> entriesBefore_;
  bool kept_ = false;
  // Declared before service_: the service closes before the host goes.
  std::unique_ptr<logvane::Host> host_;
  std::unique_ptr<logvane::Service> service_;
};

}  // namespace lgvcli
