// logvane ship --creds against a nats-server in operator mode: the test is
// its own operator (ed25519 keys and signatures by openssl, nkey and JWT
// encoding here), signs an account with JetStream and a user of it, and
// writes the user's credentials file. Shipping and reading back work with
// that file; a server that refuses a user, or a file that is missing or
// broken, fails at once with the reason (the file named); and no run, good
// or failed, prints any stretch of the JWT or the seed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "cli/ship_fixture.h"
#include "support/file_contents.h"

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

std::string Base64Url(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    buffer = (buffer << 8) | b;
    bits += 8;
    while (bits >= 6) {
      out += kAlphabet[(buffer >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
  return out;
}

constexpr uint8_t kPrefixOperator = 14 << 3;
constexpr uint8_t kPrefixAccount = 0;
constexpr uint8_t kPrefixUser = 20 << 3;
constexpr uint8_t kPrefixSeed = 18 << 3;

// An ed25519 key pair made by openssl, in the files of dir/name.*.
struct Nkey {
  std::string pem;   // the private key, for openssl to sign with
  std::string seed;  // its nkey seed text (S...)
  std::string pub;   // its nkey public text (O..., A..., U...)
};

class Operator {
 public:
  explicit Operator(std::string dir) : dir_(std::move(dir)) {}

  bool MakeKey(const std::string& name, uint8_t prefix, Nkey* key) {
    key->pem = dir_ + "/" + name + ".pem";
    const std::string priv = dir_ + "/" + name + ".der", pub = dir_ + "/" + name + ".pub.der";
    if (!Openssl("genpkey -algorithm ed25519 -out '" + key->pem + "'") ||
        !Openssl("pkey -in '" + key->pem + "' -outform DER -out '" + priv + "'") ||
        !Openssl("pkey -in '" + key->pem + "' -pubout -outform DER -out '" + pub + "'")) {
      return false;
    }
    // The raw keys are the last 32 bytes of their DER forms.
    std::string p = lgvtest::ReadFile(priv), q = lgvtest::ReadFile(pub);
    if (p.size() < 32 || q.size() < 32) return false;
    std::vector<uint8_t> seed = {uint8_t(kPrefixSeed | (prefix >> 5)), uint8_t((prefix & 31) << 3)};
    seed.insert(seed.end(), p.end() - 32, p.end());
    std::vector<uint8_t> raw = {prefix};
    raw.insert(raw.end(), q.end() - 32, q.end());
    key->seed = NkeyText(seed);
    key->pub = NkeyText(raw);
    return true;
  }

  // A JWT of the claims for subject, issued and signed by signer.
  bool Sign(const Nkey& signer, const std::string& subject, const std::string& name, nlohmann::json nats,
            std::string* jwt) {
    const nlohmann::json claims = {{"jti", "LGVTEST" + std::to_string(++serial_)},
                                   {"iat", int64_t(std::time(nullptr))},
                                   {"iss", signer.pub},
                                   {"sub", subject},
                                   {"name", name},
                                   {"nats", std::move(nats)}};
    const std::string text = Base64Url(R"({"typ":"JWT","alg":"ed25519-nkey"})") + "." + Base64Url(claims.dump());
    const std::string in = dir_ + "/tosign", out = dir_ + "/signature";
    std::ofstream(in, std::ios::binary) << text;
    if (!Openssl("pkeyutl -sign -inkey '" + signer.pem + "' -rawin -in '" + in + "' -out '" + out + "'")) return false;
    *jwt = text + "." + Base64Url(lgvtest::ReadFile(out));
    return true;
  }

 private:
  bool Openssl(const std::string& args) {
    return std::system(("openssl " + args + " >>'" + dir_ + "/openssl.log' 2>&1").c_str()) == 0;
  }

  std::string dir_;
  int serial_ = 0;
};

nlohmann::json AccountClaims(bool jetstream) {
  nlohmann::json limits = {{"subs", -1},    {"data", -1},        {"payload", -1}, {"imports", -1},
                           {"exports", -1}, {"wildcards", true}, {"conn", -1},    {"leaf", -1}};
  if (jetstream) {
    limits["mem_storage"] = -1;
    limits["disk_storage"] = -1;
    limits["streams"] = -1;
    limits["consumer"] = -1;
  }
  return {{"limits", limits}, {"type", "account"}, {"version", 2}};
}

nlohmann::json UserClaims() {
  return {{"pub", nlohmann::json::object()},
          {"sub", nlohmann::json::object()},
          {"subs", -1},
          {"data", -1},
          {"payload", -1},
          {"type", "user"},
          {"version", 2}};
}

class CliShipCreds : public clitest::ShipFixture {
 protected:
  void SetUp() override {
    if (!NatsAvailable()) GTEST_SKIP() << clitest::kNoNats;
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is missing";
    const std::string keys = (dir_.path() / "keys").string();
    std::filesystem::create_directories(keys);
    std::filesystem::create_directories(store());
    Operator op(keys);
    Nkey o, account, system, user, strayAccount, strayUser;
    ASSERT_TRUE(op.MakeKey("operator", kPrefixOperator, &o) && op.MakeKey("account", kPrefixAccount, &account) &&
                op.MakeKey("system", kPrefixAccount, &system) && op.MakeKey("user", kPrefixUser, &user) &&
                op.MakeKey("stray-account", kPrefixAccount, &strayAccount) &&
                op.MakeKey("stray-user", kPrefixUser, &strayUser))
        << lgvtest::ReadFile(keys + "/openssl.log");
    std::string operatorJwt, accountJwt, systemJwt, strayJwt;
    ASSERT_TRUE(op.Sign(o, o.pub, "lgv-operator", {{"type", "operator"}, {"version", 2}}, &operatorJwt) &&
                op.Sign(o, account.pub, "lgv-account", AccountClaims(true), &accountJwt) &&
                op.Sign(o, system.pub, "SYS", AccountClaims(false), &systemJwt) &&
                op.Sign(account, user.pub, "shipper", UserClaims(), &jwt_) &&
                // A user of an account the server was never told of.
                op.Sign(strayAccount, strayUser.pub, "stranger", UserClaims(), &strayJwt))
        << lgvtest::ReadFile(keys + "/openssl.log");
    seed_ = user.seed;
    WriteCreds(creds(), jwt_, seed_);
    WriteCreds(strayCreds(), strayJwt, strayUser.seed);
    secrets_ = {seed_, jwt_.substr(jwt_.find('.') + 1), strayUser.seed, strayJwt.substr(strayJwt.find('.') + 1)};

    const std::string operatorFile = keys + "/operator.jwt";
    std::ofstream(operatorFile) << operatorJwt;
    NatsNodeConfig c;
    c.storeDir = store();
    c.extra = "operator: \"" + operatorFile + "\"\nsystem_account: " + system.pub +
              "\nresolver: MEMORY\nresolver_preload: {\n  " + account.pub + ": \"" + accountJwt + "\"\n  " +
              system.pub + ": \"" + systemJwt + "\"\n}\n";
    server_ = std::make_unique<NatsServer>(c);
    ASSERT_TRUE(server_->Start()) << server_->LogTail();
    url_ = server_->url();
  }

  static void WriteCreds(const std::string& path, const std::string& jwt, const std::string& seed) {
    std::ofstream f(path);
    f << "-----BEGIN NATS USER JWT-----\n"
      << jwt << "\n------END NATS USER JWT------\n\n"
      << "************************* IMPORTANT *************************\n"
      << "NKEY Seed printed below can be used to sign and prove identity.\n\n"
      << "-----BEGIN USER NKEY SEED-----\n"
      << seed << "\n------END USER NKEY SEED------\n";
  }

  std::string creds() const { return (dir_.path() / "shipper.creds").string(); }
  std::string strayCreds() const { return (dir_.path() / "stranger.creds").string(); }
  std::vector<std::string> ConsumeArgs(const std::string& credsFile) const {
    return {"ship", "--consume", "--server", url_, "--creds", credsFile, "--idle-ms", "300"};
  }

  // No run shows any stretch of ten characters of a seed or of a JWT's
  // claims and signature.
  void ExpectNoSecretIn(const clitest::CliResult& r, const std::string& what) {
    for (const std::string& secret : secrets_) {
      for (size_t at = 0; at + 10 <= secret.size(); ++at) {
        const std::string piece = secret.substr(at, 10);
        ASSERT_EQ(r.out.find(piece), std::string::npos) << what << " printed part of the credentials";
        ASSERT_EQ(r.err.find(piece), std::string::npos) << what << " printed part of the credentials:\n" << r.err;
      }
    }
  }

  std::unique_ptr<NatsServer> server_;
  std::string seed_, jwt_;
  std::vector<std::string> secrets_;
};

TEST_F(CliShipCreds, ShipsAndReadsBackWithTheUsersCredentialsAndNeverPrintsThem) {
  AddRange(0, 300, {"--limit", "segment-events=120"});
  SetLayout();
  auto shipped = RunCli(ShipArgs({"--creds", creds(), "--once"}));
  EXPECT_EQ(shipped.exitCode, 0) << shipped.err << server_->LogTail();
  ExpectNoSecretIn(shipped, "a run that shipped");
  transport_ = {"--creds", creds()};
  EXPECT_EQ(RecordsOf(Consume()), Range(0, 300));
  auto consumed = RunCli(ConsumeArgs(creds()));
  ExpectNoSecretIn(consumed, "a consumer that read");
}

TEST_F(CliShipCreds, WithoutOrWithRefusedCredentialsEveryRunFailsAtOnceWithoutShowingThem) {
  AddRange(0, 20);
  const struct {
    std::vector<std::string> extra;
    const char* what;
  } cases[] = {{{}, "no credentials"}, {{"--creds", strayCreds()}, "a user of an unknown account"}};
  for (const auto& c : cases) {
    std::vector<std::string> ship = c.extra;
    ship.push_back("--once");
    std::vector<std::string> consume = {"ship", "--consume", "--server", url_, "--idle-ms", "100"};
    consume.insert(consume.end(), c.extra.begin(), c.extra.end());
    for (const auto& args : {ShipArgs(ship), consume}) {
      auto r = RunCli(args);
      EXPECT_EQ(r.exitCode, 1) << c.what << ": " << r.err;
      EXPECT_NE(clitest::Lower(r.err).find("authorization"), std::string::npos) << c.what << ": " << r.err;
      EXPECT_EQ(r.err.find("retrying"), std::string::npos) << c.what << ": " << r.err;
      ExpectNoSecretIn(r, c.what);
    }
  }
}

TEST_F(CliShipCreds, AFileThatIsNotThereOrNotCredentialsIsNamedAtOnce) {
  AddRange(0, 10);
  const std::string missing = (dir_.path() / "nobody.creds").string();
  // One character inside the seed changed (five bits of the key, where the
  // last character also holds padding): its checksum fails.
  const std::string broken = (dir_.path() / "broken.creds").string();
  std::string text = lgvtest::ReadFile(creds());
  size_t inside = text.find(seed_) + seed_.size() / 2;
  text[inside] = text[inside] == 'A' ? 'B' : 'A';
  std::ofstream(broken) << text;
  const struct {
    std::string file;
    std::string says;
  } cases[] = {{missing, "--creds " + missing + ": No such file"}, {broken, broken}};
  for (const auto& c : cases) {
    for (const auto& args : {ShipArgs({"--creds", c.file, "--once"}), ConsumeArgs(c.file)}) {
      auto r = RunCli(args);
      EXPECT_EQ(r.exitCode, 1) << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
      ExpectNoSecretIn(r, "a run with " + c.file);
    }
  }
}

}  // namespace
