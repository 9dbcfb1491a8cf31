// The shared plug-in exports its entry and nothing else.

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

#include "service_fixture.h"

namespace lgvtest {
namespace {

TEST(PluginExports, OnlyLogvaneEntryIsExported) {
  std::string command = std::string("nm -D --defined-only ") + LOGVANE_PLUGIN_PATH + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    char type = 0;
    char name[400] = {};
    unsigned long long address = 0;
    if (std::sscanf(line, "%llx %c %399s", &address, &type, name) != 3) continue;
    // Text, data and bss symbols are exports; version nodes ('A') are not.
    if (type == 'A') continue;
    exported.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0) << "nm failed on " << LOGVANE_PLUGIN_PATH;
  EXPECT_EQ(exported, std::set<std::string>{"LogvaneEntry"});

  void* library = ::dlopen(LOGVANE_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  EXPECT_NE(::dlsym(library, "LogvaneEntry"), nullptr);
  for (const char* engine : {"_ZN3lgv4host4BindEPN6tessel5iRootE", "_ZN3lgv12OpenDatabaseEPNS_14cLogvaneHelperEPNS_14cEventDatabaseEjPNS_17cObjectDictionaryE"}) {
    EXPECT_EQ(::dlsym(library, engine), nullptr) << engine;
  }
  ::dlclose(library);
}

TEST(PluginExports, TheSharedPluginLoadsAndServes) {
  logvane::HostOptions options;
  options.pluginPath = LOGVANE_PLUGIN_PATH;
  std::unique_ptr<logvane::Host> host;
  std::string error;
  ASSERT_EQ(logvane::Host::Open(options, &host, &error), 0) << error;
  std::unique_ptr<logvane::Service> svc;
  ASSERT_EQ(host->CreateService(&svc), 0);
  TempDir dir;
  ASSERT_EQ(svc->SetReportFolder(dir.str()), 0);
  ASSERT_EQ(svc->Initialize(), 0);
  ASSERT_EQ(svc->api()->OpenFixedDatabase(5, 4), 0);
  uint64_t id = 0;
  uint32_t record = 7;
  EXPECT_EQ(svc->api()->AddEvent(5, &record, 4, &id), 0);
  EXPECT_EQ(id, 0x0500000100000000ull);
  // The single-instance interface answers with the same object.
  std::unique_ptr<logvane::Service> same;
  ASSERT_EQ(host->CreateService(&same), 0);
  EXPECT_EQ(same->api(), svc->api());
  same.reset();
  svc.reset();
  host.reset();
}

}  // namespace
}  // namespace lgvtest
