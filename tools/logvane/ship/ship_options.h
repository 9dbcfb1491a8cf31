// What `logvane ship` was asked to do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lgvcli {

struct ShipOptions {
  std::vector<std::string> databases;
  std::string server;  // one URL or several separated by commas
  std::string stream = "LOGVANE";
  std::string subject = "logvane";  // PREFIX of PREFIX.HOST.DB
  std::string cursorFile;           // one database: the file; several: FILE.<database>
  std::string creds;                // a NATS credentials file (never printed)
  std::string user;                 // --user
  std::string passwordFile;         // --password-file
  std::string password;             // from the file or NATS_PASSWORD (never printed)
  std::string tlsCa;                // trusted CA certificates for tls://
  std::string host;                 // empty: /etc/machine-id, else the host name
  int64_t replicas = 1;             // for a stream that is made
  uint64_t maxInFlight = 4096;      // messages published and not acknowledged yet
  bool insecure = false;            // plain text to a server off this machine
  bool once = false;                // stop when everything there is was shipped
  // --consume: read the stream back to JSON Lines instead.
  bool consume = false;
  int64_t idleMs = 2000;  // --consume ends after this long without a message
};

}  // namespace lgvcli
