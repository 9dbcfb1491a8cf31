// The embedding API loading the real plug-in from its shared library.
#include <gtest/gtest.h>

#include <filesystem>

#include "logvane/embed.h"
#include "support/test_env.h"

namespace lgvtest {
namespace {

TEST(EmbedPluginFileTest, LoadsTheSharedLibraryAndAppendsOneByOneAndInABatch) {
  if (!std::filesystem::exists(LOGVANE_PLUGIN_PATH)) GTEST_SKIP() << "plug-in not built: " << LOGVANE_PLUGIN_PATH;
  TempDir dir;
  logvane::HostOptions options;
  options.pluginPath = LOGVANE_PLUGIN_PATH;
  std::unique_ptr<logvane::Host> host;
  std::string why;
  ASSERT_EQ(logvane::Host::Open(options, &host, &why), 0) << why;
  std::unique_ptr<logvane::Service> svc;
  ASSERT_EQ(host->CreateService(&svc), 0);
  ASSERT_EQ(svc->SetReportFolder(dir.str() + "/report/"), 0);
  std::string folder;
  ASSERT_EQ(svc->GetReportFolder(&folder), 0);
  EXPECT_EQ(folder, dir.str() + "/report/");
  ASSERT_EQ(svc->Initialize(), 0);
  ASSERT_EQ(svc->api()->OpenFixedDatabase(5, 94), 0);
  char record[94] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    uint64_t id = 0;
    // MakeId gets the record's index, counted from 0, and a word with database 5 in its top byte
    // over segment 1, the same pair that names 05/00000001_events.dat below.
    ASSERT_EQ(svc->api()->AddEvent(5, record, sizeof record, &id), 0);
    EXPECT_EQ(id, logvane::MakeId(i, 0x05000001));
  }
  // The batch face comes from the same object, through the loaded file.
  ASSERT_NE(svc->batch(), nullptr);
  char records[2 * 94] = {};
  uint64_t ids[2] = {};
  uint32_t added = 0;
  ASSERT_EQ(svc->batch()->AddEvents(5, records, 94, 2, ids, &added), 0);
  EXPECT_EQ(added, 2u);
  // The single appends took indexes 0 to 2, so the batch of two gets 3 and 4: both ways of adding
  // share one sequence.
  EXPECT_EQ(ids[1], logvane::MakeId(4, 0x05000001));
  EXPECT_EQ(svc->Flush(), 0);
  EXPECT_EQ(svc->Close(), 0);
  // The service's code lives in the loaded library, so the service must go while the host still
  // holds that library.
  svc.reset();
  host.reset();  // unloads and closes the library
  // Five records of 94 bytes after a 12-byte header make 482 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "report" / "05" / "00000001_events.dat"), 12u + 5 * 94);
}

}  // namespace
}  // namespace lgvtest
