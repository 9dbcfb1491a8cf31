// The --server list of `logvane ship`: one URL or several separated by
// commas, each nats://HOST:PORT or tls://HOST:PORT, with an optional
// "user:password@". Nothing here needs the NATS client, so that what is
// refused and what is printed can be checked on its own.
#pragma once

#include <string>
#include <vector>

#include "ship_options.h"

namespace lgvcli {

// The URLs of the list, spaces around each taken away, empty ones dropped.
std::vector<std::string> SplitServers(const std::string& servers);

// The server list with every URL's "user:password@" written "***@": the
// only form in which a server list is ever printed.
std::string RedactServers(const std::string& servers);

// text with the "user:password" of every URL of the list written "***",
// for messages that come from elsewhere (the client library) and may quote
// a URL.
std::string ScrubUserInfo(std::string text, const std::string& servers);

// Whether any URL of the list is tls://.
bool AnyTlsUrl(const std::string& servers);

// Whether a connection to the servers may go in plain text: every URL is
// tls:// (or TLS was asked for with a CA file), or names this machine
// (localhost, an address 127.x.x.x, ::1), or --insecure was given. False
// with *error, which never holds a password.
[[nodiscard]] bool CheckTransport(const ShipOptions& o, std::string* error);

}  // namespace lgvcli
