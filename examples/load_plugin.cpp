// A host that loads liblogvane.so at run time instead of linking the
// plug-in: it links only the host layer (logvane::host). Before loading, the
// host reads the file's metadata note and refuses a file that is not a
// Logvane plug-in of a version it knows.
//
//   load_plugin [PLUGIN_FILE [REPORT_FOLDER]]   (default: the installed liblogvane.so)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "logvane/embed.h"

#ifndef LOGVANE_PLUGIN_FILE
#define LOGVANE_PLUGIN_FILE "/usr/lib/liblogvane.so"
#endif

int main(int argc, char** argv) {
  logvane::HostOptions options;  // no entry: the plug-in comes from the file
  options.pluginPath = argc > 1 ? argv[1] : LOGVANE_PLUGIN_FILE;
  std::string folder;
  if (argc > 2) {
    folder = argv[2];
  } else {
    std::string tmpl = (std::filesystem::temp_directory_path() / "logvane-example-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    folder = tmpl + "/report";
  }

  // This program is no plug-in: the host says so without loading it.
  logvane::HostOptions notAPlugin;
  notAPlugin.pluginPath = argv[0];
  std::unique_ptr<logvane::Host> host;
  std::string why;
  logvane::tResult r = logvane::Host::Open(notAPlugin, &host, &why);
  std::printf("loading %s: 0x%08X %s\n  %s\n", argv[0], static_cast<uint32_t>(r), logvane::ResultName(r), why.c_str());
  if (logvane::Succeeded(r)) return 1;

  r = logvane::Host::Open(options, &host, &why);
  if (logvane::Failed(r)) {
    std::fprintf(stderr, "load_plugin: %s\n", why.c_str());
    return 1;
  }
  std::printf("loaded %s\n", options.pluginPath.c_str());
  std::unique_ptr<logvane::Service> service;
  if (logvane::Failed(r = host->CreateService(&service)) || logvane::Failed(r = service->SetReportFolder(folder)) ||
      logvane::Failed(r = service->Initialize())) {
    std::fprintf(stderr, "load_plugin: service: 0x%08X %s\n", static_cast<uint32_t>(r), logvane::ResultName(r));
    return 1;
  }
  logvane::iLogvane* db = service->api();
  const char record[16] = "loaded at run";
  uint64_t id = 0;
  if (logvane::Failed(r = db->OpenFixedDatabase(3, sizeof record)) ||
      logvane::Failed(r = db->AddEvent(3, record, sizeof record, &id))) {
    std::fprintf(stderr, "load_plugin: 0x%08X %s\n", static_cast<uint32_t>(r), logvane::ResultName(r));
    return 1;
  }
  std::printf("added %016llX to database 3 of %s\n", static_cast<unsigned long long>(id), folder.c_str());
  // The service goes before the host: the host's destructor unloads the
  // library, and no code of it may run after that.
  (void)service->Close();
  service.reset();
  host.reset();
  return 0;
}
