// logvane ship to a nats-server that takes clients only over TLS, with a
// certificate of a CA made for the test: shipping works with that CA
// trusted, and every mismatch (a plain URL, no CA, another CA, a CA file
// that is not there) fails at once with its reason instead of retrying.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "cli/ship_fixture.h"

namespace {

using clitest::NatsNodeConfig;
using clitest::NatsServer;
using clitest::RunCli;

class CliShipTls : public clitest::ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << clitest::kNoNats;
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is missing";
    std::filesystem::create_directories(store());
    ASSERT_TRUE(MakeCertificates()) << "openssl could not make the test certificates";
    NatsNodeConfig c;
    c.storeDir = store();
    c.tlsCert = Path("server.pem");
    c.tlsKey = Path("server.key");
    server_ = std::make_unique<NatsServer>(c);
    ASSERT_TRUE(server_->Start()) << server_->LogTail();
    port_ = server_->config().clientPort;
  }

  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }

  // ca.pem signs server.pem (for 127.0.0.1 and localhost); other.pem is a
  // CA that signed nothing here.
  bool MakeCertificates() const {
    const std::string d = dir_.str();
    {
      std::ofstream ext(d + "/san.ext");
      ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    }
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string script =
        "cd '" + d + "' && " +                                                                         //
        "openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=lgv-test-ca && " +  //
        "openssl req -x509 " + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=lgv-other && " +
        "openssl req " + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1 && " +
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile san.ext";
    return std::system(("(" + script + ") >'" + d + "/openssl.log' 2>&1").c_str()) == 0;
  }

  std::unique_ptr<NatsServer> server_;
  int port_ = 0;
};

TEST_F(CliShipTls, ShipsOverTlsWithTheCaTrustedAndReadsBackTheSame) {
  AddRange(0, 300, {"--limit", "segment-events=120"});
  SetLayout();
  // tls:// with the CA, and nats:// with the CA (the CA asks for TLS).
  url_ = "tls://127.0.0.1:" + std::to_string(port_);
  transport_ = {"--tls-ca", Path("ca.pem")};
  ShipOnce();
  AddRange(300, 400);
  url_ = "nats://localhost:" + std::to_string(port_);
  ShipOnce();
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 400));
}

TEST_F(CliShipTls, EveryMismatchFailsAtOnceAndSaysWhy) {
  AddRange(0, 10);
  const std::string port = std::to_string(port_);
  struct Case {
    std::string server;
    std::vector<std::string> extra;
    std::string says;  // in the error, case aside
  };
  const Case cases[] = {
      // A plain URL to a server that demands TLS: the client library moves
      // to TLS itself (nothing goes in plain text), and then trusts nothing.
      {"nats://127.0.0.1:" + port, {}, "certificate is not trusted: --tls-ca"},
      {"tls://127.0.0.1:" + port, {}, "certificate is not trusted: --tls-ca"},
      {"tls://127.0.0.1:" + port, {"--tls-ca", Path("other.pem")}, "certificate is not trusted"},
      {"tls://127.0.0.1:" + port, {"--tls-ca", Path("missing-ca.pem")}, Path("missing-ca.pem")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--folder", folder(), "ship", "5", "--server", c.server, "--host", "h1", "--once"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = RunCli(args);
    const std::string what = c.server + (c.extra.empty() ? "" : " " + c.extra.back()) + ": " + r.err;
    EXPECT_EQ(r.exitCode, 1) << what;
    EXPECT_NE(clitest::Lower(r.err).find(clitest::Lower(c.says)), std::string::npos) << what;
    EXPECT_EQ(r.err.find("retrying"), std::string::npos) << what;
    EXPECT_TRUE(r.out.empty()) << what;
    // The consumer refuses the same way.
    std::vector<std::string> consume = {"ship", "--consume", "--server", c.server, "--idle-ms", "100"};
    consume.insert(consume.end(), c.extra.begin(), c.extra.end());
    auto rc = RunCli(consume);
    EXPECT_EQ(rc.exitCode, 1) << c.server << ": " << rc.err;
    EXPECT_NE(clitest::Lower(rc.err).find(clitest::Lower(c.says)), std::string::npos) << rc.err;
  }
}

}  // namespace
