// The shipper's host identity: the machine id never leaves the machine as
// it stands; what goes out is the application-specific id derived from it
// (HMAC-SHA-256, the expected values computed independently with Python's
// hmac module), or the name given with --host.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "ship/host_identity.h"

namespace {

using lgvcli::AppSpecificMachineId;
using lgvcli::HostIdentity;
using lgvcli::kLogvaneAppId;

TEST(ShipHostIdentity, DerivesTheApplicationSpecificIdAndRefusesWhatIsNoMachineId) {
  struct Case {
    const char* machineId;
    bool ok;
    const char* expected;
  };
  const Case cases[] = {
      {"0123456789abcdef0123456789abcdef", true, "3fd52ea049c644148882918c25e9de0d"},
      {"0123456789ABCDEF0123456789ABCDEF", true, "3fd52ea049c644148882918c25e9de0d"},  // the same bytes
      {"0123456789abcdef0123456789abcde", false, ""},                                  // 31 digits
      {"0123456789abcdef0123456789abcdef0", false, ""},                                // 33 digits
      {"0123456789abcdef0123456789abcdeg", false, ""},                                 // not hex
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(AppSpecificMachineId(c.machineId, kLogvaneAppId, &out), c.ok) << c.machineId;
    if (c.ok) {
      EXPECT_EQ(out, c.expected) << c.machineId;
    }
  }
}

TEST(ShipHostIdentity, GivenNameWinsAndTheFileIsNeverSentAsItStands) {
  const std::string path = ::testing::TempDir() + "host_identity_machine_id_" + std::to_string(::getpid());
  const std::string machineId = "0123456789abcdef0123456789abcdef";
  { std::ofstream(path) << machineId << "\n"; }
  std::string out, error;
  ASSERT_TRUE(HostIdentity("", &out, &error, path.c_str())) << error;
  EXPECT_EQ(out, "3fd52ea049c644148882918c25e9de0d");
  EXPECT_EQ(out.find(machineId), std::string::npos);
  ASSERT_TRUE(HostIdentity("h1", &out, &error, path.c_str()));
  EXPECT_EQ(out, "h1");
  // A file that holds no machine id is said, naming it, rather than sent.
  { std::ofstream(path) << "not a machine id\n"; }
  EXPECT_FALSE(HostIdentity("", &out, &error, path.c_str()));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  // No file: the host name.
  std::remove(path.c_str());
  ASSERT_TRUE(HostIdentity("", &out, &error, path.c_str())) << error;
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  EXPECT_EQ(out, name);
}

}  // namespace
