// A user and password for the server, given the way no other local user
// can read them: --password-file or NATS_PASSWORD, never only the command
// line. The password is never printed.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/ship_fixture.h"

namespace {

using clitest::NatsServer;

constexpr const char* kPassword = "s3cret-Pw-7731";

class CliShipPassword : public clitest::ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << clitest::kNoNats;
    std::filesystem::create_directories(store());
    clitest::NatsNodeConfig config;
    config.storeDir = store();
    config.extra = std::string("authorization { user: shipper, password: \"") + kPassword + "\" }\n";
    server_ = std::make_unique<NatsServer>(config);
    ASSERT_TRUE(server_->Start()) << "nats-server did not start";
    url_ = server_->url();
    passwordFile_ = (dir_.path() / "password").string();
    std::ofstream(passwordFile_) << kPassword << "\n";
    ::chmod(passwordFile_.c_str(), 0600);
  }
  void TearDown() override { ::unsetenv("NATS_PASSWORD"); }
  std::unique_ptr<NatsServer> server_;
  std::string passwordFile_;
};

TEST_F(CliShipPassword, FromAFileOrTheEnvironmentAndNeverShown) {
  AddRange(0, 20);
  SetLayout();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* environment;  // NATS_PASSWORD, or null
    int exitCode;
  };
  const Case cases[] = {
      {"a password file", {"--user", "shipper", "--password-file", passwordFile_}, nullptr, 0},
      {"the environment", {"--user", "shipper"}, kPassword, 0},
      {"a wrong password", {"--user", "shipper"}, "not-it", 1},
      {"no password", {}, nullptr, 1},
      {"a password file without a user", {"--password-file", passwordFile_}, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.environment != nullptr) {
      ::setenv("NATS_PASSWORD", c.environment, 1);
    } else {
      ::unsetenv("NATS_PASSWORD");
    }
    std::vector<std::string> extra = c.options;
    extra.push_back("--once");
    auto r = clitest::RunCli(ShipArgs(extra));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(kPassword), std::string::npos) << r.out;
  }
  // What was shipped reads back with the same credentials.
  ::setenv("NATS_PASSWORD", kPassword, 1);
  auto read = clitest::RunCli({"ship", "--consume", "--server", url_, "--user", "shipper", "--idle-ms", "700"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(read.lines.size(), 20u) << read.err;
}

// A password in the URL still works, and the shipper says who can read it.
TEST_F(CliShipPassword, APasswordInTheUrlIsWarnedAbout) {
  AddRange(0, 3);
  SetLayout();
  const std::string port = url_.substr(url_.rfind(':') + 1);
  url_ = std::string("nats://shipper:") + kPassword + "@127.0.0.1:" + port;
  auto r = clitest::RunCli(ShipArgs({"--once"}));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("can be read by every local user"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
}

}  // namespace
