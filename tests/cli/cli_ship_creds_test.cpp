// logvane ship --creds: the credentials file is read by the client library
// and never printed. A server that accepts a user JWT needs an operator and
// an account signed with nkeys, which no packaged tool makes here; what is
// tested is what the shipper itself does with the file: a file that is not
// there is named at once, a file the server does not take fails at once
// with the server's reason, and no part of the JWT or the seed appears on
// standard output or standard error, whether the run works or fails.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "cli/ship_fixture.h"

namespace {

using clitest::NatsNodeConfig;
using clitest::NatsServer;
using clitest::RunCli;

// The nkey text form: base32 (no padding) of the prefix bytes, the key and
// a CRC-16 (XMODEM) of both, little-endian.
std::string NkeyText(std::vector<uint8_t> raw) {
  uint16_t crc = 0;
  for (uint8_t b : raw) {
    crc = uint16_t(crc ^ (uint16_t(b) << 8));
    for (int i = 0; i < 8; ++i) crc = uint16_t((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  raw.push_back(uint8_t(crc & 0xFF));
  raw.push_back(uint8_t(crc >> 8));
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (uint8_t b : raw) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += kAlphabet[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 31];
  return out;
}

constexpr uint8_t kPrefixUser = 20 << 3;
constexpr uint8_t kPrefixSeed = 18 << 3;

std::vector<uint8_t> RandomKey(std::mt19937* rng) {
  std::vector<uint8_t> key(32);
  for (uint8_t& b : key) b = uint8_t((*rng)());
  return key;
}

class CliShipCreds : public clitest::ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << clitest::kNoNats;
    std::mt19937 rng(777);
    std::vector<uint8_t> seed = {uint8_t(kPrefixSeed | (kPrefixUser >> 5)), uint8_t((kPrefixUser & 31) << 3)};
    for (uint8_t b : RandomKey(&rng)) seed.push_back(b);
    seed_ = NkeyText(seed);
    std::vector<uint8_t> otherUser = {kPrefixUser};
    for (uint8_t b : RandomKey(&rng)) otherUser.push_back(b);
    otherUser_ = NkeyText(otherUser);
    // A JWT in form (header.claims.signature); nothing here checks it.
    jwt_ = "eyJ0eXAiOiJKV1QiLCJhbGciOiJlZDI1NTE5LW5rZXkifQ.eyJqdGkiOiJMR1ZURVNUSldUQ0xBSU1TU0VDUkVUIn0." +
           NkeyText(RandomKey(&rng));
    std::ofstream f(creds());
    f << "-----BEGIN NATS USER JWT-----\n" << jwt_ << "\n------END NATS USER JWT------\n\n"
      << "************************* IMPORTANT *************************\n"
      << "NKEY Seed printed below can be used to sign and prove identity.\n\n"
      << "-----BEGIN USER NKEY SEED-----\n" << seed_ << "\n------END USER NKEY SEED------\n";
    ASSERT_TRUE(f.flush());
  }

  std::string creds() const { return (dir_.path() / "user.creds").string(); }

  // A server on loopback; authorization: its configuration lines for who
  // may connect (none: anyone).
  void StartServer(const std::string& authorization) {
    std::filesystem::create_directories(store());
    NatsNodeConfig c;
    c.storeDir = store();
    c.extra = authorization;
    server_ = std::make_unique<NatsServer>(c);
    ASSERT_TRUE(server_->Start()) << server_->LogTail();
    url_ = server_->url();
  }

  // No run of the shipper or the consumer shows any stretch of ten
  // characters of the secret parts.
  void ExpectNoSecretIn(const clitest::CliResult& r, const std::string& what) {
    for (const std::string& secret : {seed_, jwt_.substr(jwt_.rfind('.') + 1), jwt_.substr(37)}) {
      for (size_t at = 0; at + 10 <= secret.size(); ++at) {
        const std::string piece = secret.substr(at, 10);
        ASSERT_EQ(r.out.find(piece), std::string::npos) << what << " printed part of the credentials";
        ASSERT_EQ(r.err.find(piece), std::string::npos) << what << " printed part of the credentials:\n" << r.err;
      }
    }
  }

  std::unique_ptr<NatsServer> server_;
  std::string seed_, jwt_, otherUser_;
};

TEST_F(CliShipCreds, AFileThatIsNotThereOrNotCredentialsIsNamedAtOnce) {
  StartServer("");
  AddRange(0, 10);
  const std::string missing = (dir_.path() / "nobody.creds").string();
  // The seed's last character changed: its checksum fails.
  const std::string broken = (dir_.path() / "broken.creds").string();
  {
    std::ifstream in(creds());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.find(seed_) + seed_.size() - 1;
    text[end] = text[end] == 'A' ? 'B' : 'A';
    std::ofstream(broken) << text;
  }
  const struct {
    std::string file;
    std::string says;
  } cases[] = {{missing, "--creds " + missing + ": No such file"}, {broken, broken}};
  for (const auto& c : cases) {
    for (std::vector<std::string> args :
         {ShipArgs({"--creds", c.file, "--once"}),
          std::vector<std::string>{"ship", "--consume", "--server", url_, "--creds", c.file, "--idle-ms", "100"}}) {
      auto r = RunCli(args);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
      ExpectNoSecretIn(r, "a run with " + c.file);
    }
  }
}

TEST_F(CliShipCreds, NoRunPrintsThemWhetherTheServerTakesThemOrNot) {
  // A server that takes anyone: the credentials are offered and shipping
  // goes on.
  StartServer("");
  AddRange(0, 200);
  SetLayout();
  auto shipped = RunCli(ShipArgs({"--creds", creds(), "--once"}));
  EXPECT_EQ(shipped.exitCode, 0) << shipped.err;
  ExpectNoSecretIn(shipped, "a run that shipped");
  auto consumed = RunCli({"ship", "--consume", "--server", url_, "--creds", creds(), "--idle-ms", "500"});
  EXPECT_EQ(consumed.exitCode, 0) << consumed.err;
  EXPECT_EQ(consumed.lines.size(), 200u);
  ExpectNoSecretIn(consumed, "a consumer that read");
}

TEST_F(CliShipCreds, CredentialsTheServerRefusesFailAtOnceWithoutShowingThem) {
  // Only another user (by its nkey) may connect.
  StartServer("authorization { users: [ { nkey: " + otherUser_ + " } ] }");
  AddRange(0, 20);
  auto r = RunCli(ShipArgs({"--creds", creds(), "--once"}));
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(clitest::Lower(r.err).find("authorization"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
  ExpectNoSecretIn(r, "a refused run");
  auto consumer = RunCli({"ship", "--consume", "--server", url_, "--creds", creds(), "--idle-ms", "100"});
  EXPECT_EQ(consumer.exitCode, 1) << consumer.err;
  ExpectNoSecretIn(consumer, "a refused consumer");
}

}  // namespace
