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
  for (const char* engine :
       {"_ZN3lgv4host4BindEPN6tessel5iRootE",
        "_ZN3lgv12OpenDatabaseEPNS_14cLogvaneHelperEPNS_14cEventDatabaseEjPNS_17cObjectDictionaryE"}) {
    EXPECT_EQ(::dlsym(library, engine), nullptr) << engine;
  }
  ::dlclose(library);
}

TEST(PluginExports, TheSharedPluginLoadsAndHandsOutItsServiceObject) {
  logvane::HostOptions options;
  options.pluginPath = LOGVANE_PLUGIN_PATH;
  std::unique_ptr<logvane::Host> host;
  std::string error;
  ASSERT_EQ(logvane::Host::Open(options, &host, &error), 0) << error;
  std::unique_ptr<logvane::Service> svc;
  ASSERT_EQ(host->CreateService(&svc), 0);
  ASSERT_NE(svc->api(), nullptr);
  // The single-instance interface answers with the same object, the
  // multi-instance one with a new one.
  std::unique_ptr<logvane::Service> same, other;
  ASSERT_EQ(host->CreateService(&same), 0);
  ASSERT_EQ(host->CreateService(&other, true), 0);
  EXPECT_EQ(same->api(), svc->api());
  EXPECT_NE(other->api(), svc->api());
  char name[8] = {};
  tessel::PropTransfer t{};
  t.position = reinterpret_cast<uint8_t*>(name);
  t.bufferSize = sizeof name;
  t.request = tessel::PROP_REQ_GET;
  EXPECT_EQ(svc->SetProperty(logvane::PROP_INTERFACE_NAME, &t), 0);
  EXPECT_STREQ(name, "Logvane");
  same.reset();
  svc.reset();
  other.reset();
  // After the last release a new single-instance object is made.
  ASSERT_EQ(host->CreateService(&svc), 0);
  EXPECT_NE(svc->api(), nullptr);
}

TEST(PluginExports, EntryReasons) {
  // Without a root object the load fails (nothing to resolve through);
  // reasons other than load and unload answer 1.
  EXPECT_EQ(LogvaneEntry(nullptr, logvane::ENTRY_REASON_LOAD), 0);
  EXPECT_EQ(LogvaneEntry(nullptr, 7), 1);
  EXPECT_EQ(LogvaneEntry(nullptr, logvane::ENTRY_REASON_UNLOAD), 1);
}

}  // namespace
}  // namespace lgvtest
