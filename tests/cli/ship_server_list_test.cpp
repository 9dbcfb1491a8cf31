// The shipper's server list: which lists may go in plain text, and that no
// printed form of a list (nor of a message quoting one) holds a password.
#include <gtest/gtest.h>

#include <string>

#include "ship/server_list.h"

namespace {

using lgvcli::CheckTransport;
using lgvcli::RedactServers;
using lgvcli::ScrubUserInfo;
using lgvcli::ShipOptions;

TEST(ShipServerList, PlainTextGoesOnlyToThisMachineUnlessTlsOrInsecureIsAsked) {
  struct Case {
    const char* servers;
    const char* tlsCa;
    bool insecure;
    bool allowed;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:4222", "", false, true},
      {"nats://127.8.9.10:4222", "", false, true},
      {"nats://localhost:4222", "", false, true},
      {"nats://[::1]:4222", "", false, true},
      {"127.0.0.1:4222", "", false, true},  // no scheme: nats
      {" nats://127.0.0.1:1 , nats://127.0.0.1:2 ", "", false, true},
      {"tls://nats.example.com:4222", "", false, true},
      {"nats://nats.example.com:4222", "/ca.pem", false, true},  // TLS asked for by the CA
      {"nats://10.1.2.3:4222", "", true, true},
      {"nats://10.1.2.3:4222", "", false, false},
      {"nats://nats.example.com:4222", "", false, false},
      // Names that merely look like this machine resolve anywhere.
      {"nats://127.0.0.1.example.com:4222", "", false, false},
      {"nats://localhost.example.com:4222", "", false, false},
      {"nats://[::2]:4222", "", false, false},
      // The host is what follows the last '@': a password may hold one.
      {"nats://u:p@127.0.0.1@10.1.2.3:4222", "", false, false},
      // One URL off this machine is enough to refuse the list.
      {"nats://127.0.0.1:4222,nats://10.1.2.3:4222", "", false, false},
      {"http://127.0.0.1:4222", "", true, false},
      {"", "", true, false},
      {" , ", "", true, false},
  };
  for (const Case& c : cases) {
    ShipOptions o;
    o.server = c.servers;
    o.tlsCa = c.tlsCa;
    o.insecure = c.insecure;
    std::string error;
    EXPECT_EQ(CheckTransport(o, &error), c.allowed) << "'" << c.servers << "': " << error;
    EXPECT_EQ(error.empty(), c.allowed) << c.servers;
  }
}

TEST(ShipServerList, NoPrintedFormHoldsAPassword) {
  struct Case {
    const char* servers;
    const char* redacted;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      {"nats://user:s3cret@host:4222", "nats://***@host:4222"},
      {"user:s3cret@host:4222", "***@host:4222"},
      {"nats://user:s3@cret@host:4222", "nats://***@host:4222"},
      {"tls://tok3n@a:1, nats://b:2,nats://u:pw@c:3", "tls://***@a:1,nats://b:2,nats://***@c:3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RedactServers(c.servers), c.redacted) << c.servers;
    ShipOptions o;
    o.server = c.servers;
    std::string error;
    (void)CheckTransport(o, &error);
    for (const char* secret : {"s3cret", "cret", "tok3n", "u:pw"}) {
      EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
  }
  // Text from elsewhere that quotes a URL of the list.
  const std::string list = "nats://user:s3@cret@h1:1,nats://tok3n@h2:2";
  EXPECT_EQ(ScrubUserInfo("cannot reach nats://user:s3@cret@h1:1 (tok3n refused)", list),
            "cannot reach nats://***@h1:1 (*** refused)");
  EXPECT_EQ(ScrubUserInfo("nothing to hide", list), "nothing to hide");
}

}  // namespace
