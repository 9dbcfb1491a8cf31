// What `logvane collect` was asked to do.
#pragma once

#include <string>
#include <vector>

namespace lgvcli::collect {

struct CollectOptions {
  std::string server;  // one URL or several separated by commas
  std::string stream = "LOGVANE";
  std::string subject = "logvane.>";  // the consumer's subject filter
  std::string durable = "logvane-collect";
  std::vector<std::string> limits;  // --limit NAME=VALUE; none: the default budget
  std::string creds;                // a NATS credentials file (never printed)
  std::string tlsCa;                // trusted CA certificates for tls://
  bool insecure = false;            // plain text to a server off this machine
  bool once = false;                // stop when the consumer has nothing pending
};

}  // namespace lgvcli::collect
