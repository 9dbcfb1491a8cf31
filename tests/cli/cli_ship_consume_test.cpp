// `ship --consume` reads a stream back through a pull consumer: however
// large the stream, nothing is dropped (the reader asks for each batch),
// and a stream or subject that is not there is named.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "cli/ship_fixture.h"

namespace {

using clitest::NatsServer;

class CliShipConsume : public clitest::ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << clitest::kNoNats;
    std::filesystem::create_directories(store());
    server_ = std::make_unique<NatsServer>(store());
    ASSERT_TRUE(server_->Start()) << "nats-server did not start";
    url_ = server_->url();
  }
  std::unique_ptr<NatsServer> server_;
};

TEST_F(CliShipConsume, HalfAMillionMessagesEveryOneOnce) {
  constexpr uint32_t kCount = 500000;
  AddRange(0, kCount, {"--limit", "segment-events=100000"});
  ShipOnce();
  auto r = clitest::RunCli({"ship", "--consume", "--server", url_, "--idle-ms", "2000"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(r.lines.size(), size_t(kCount)) << r.err;
  std::set<std::string> cursors;
  for (const std::string& line : r.lines) {
    const size_t at = line.find("\"cursor\":\"");
    ASSERT_NE(at, std::string::npos) << line;
    cursors.insert(line.substr(at + 10, 37));
  }
  EXPECT_EQ(cursors.size(), size_t(kCount)) << "a message came twice";
}

TEST_F(CliShipConsume, AStreamOrSubjectThatIsNotThereIsNamed) {
  AddRange(0, 3);
  ShipOnce();
  struct Case {
    std::vector<std::string> options;
    const char* said;
  };
  const Case cases[] = {
      {{"--stream", "NOSUCH"}, "no stream NOSUCH"},
      {{"--subject", "elsewhere"}, "stream LOGVANE holds no subject elsewhere.>"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ship", "--consume", "--server", url_, "--idle-ms", "500"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto r = clitest::RunCli(args);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

}  // namespace
