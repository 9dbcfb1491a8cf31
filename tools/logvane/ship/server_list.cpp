/*
 * Splits the --server list, decides whether its URLs may be used, and hides their credentials in
 * text meant for people. SplitServers feeds the other public functions, so they agree on what
 * counts as one URL. HostStart finds the border between user info and host: RedactServers and
 * ScrubUserInfo cut there, and ParseUrl reads the host from there for CheckTransport. The
 * functions keep no state and open no connection.
 */
#include "server_list.h"

#include <arpa/inet.h>

namespace lgvcli {
namespace {

struct ParsedUrl {
  std::string scheme;  // "nats" when none is written
  std::string host;
};

// Where the host starts: after the scheme and after the LAST '@' of the
// part before the first '/' (a password may itself hold '@').
size_t HostStart(const std::string& url, size_t* userInfoStart) {
  size_t sep = url.find("://");
  size_t start = sep == std::string::npos ? 0 : sep + 3;
  *userInfoStart = start;
  size_t end = url.find('/', start);
  size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= start) return at + 1;
  return start;
}

ParsedUrl ParseUrl(const std::string& url) {
  ParsedUrl p;
  size_t sep = url.find("://");
  p.scheme = sep == std::string::npos ? "nats" : url.substr(0, sep);
  size_t userInfo = 0;
  std::string rest = url.substr(HostStart(url, &userInfo));
  if (!rest.empty() && rest.front() == '[') {
    size_t close = rest.find(']');
    // The brackets are dropped because inet_pton takes a bare address: "[::1]:4222" gives "::1".
    // Cutting at the first colon, as below, would leave nothing of it.
    p.host = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else {
    p.host = rest.substr(0, rest.find_first_of(":/"));
  }
  return p;
}

// Only a literal loopback address or the name localhost: "127.foo.example"
// is a name like any other and may resolve anywhere.
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace

std::vector<std::string> SplitServers(const std::string& servers) {
  std::vector<std::string> out;
  size_t start = 0;
  // The last piece has no comma after it: comma becomes size(), start then size() + 1, and the
  // loop ends.
  while (start <= servers.size()) {
    size_t comma = servers.find(',', start);
    if (comma == std::string::npos) comma = servers.size();
    std::string one = servers.substr(start, comma - start);
    while (!one.empty() && one.front() == ' ') one.erase(one.begin());
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty()) out.push_back(one);
    start = comma + 1;
  }
  return out;
}

std::string RedactServers(const std::string& servers) {
  std::string out;
  for (const std::string& url : SplitServers(servers)) {
    size_t userInfo = 0;
    size_t host = HostStart(url, &userInfo);
    std::string one = host == userInfo ? url : url.substr(0, userInfo) + "***@" + url.substr(host);
    if (!out.empty()) out += ",";
    out += one;
  }
  return out;
}

std::string ScrubUserInfo(std::string text, const std::string& servers) {
  for (const std::string& url : SplitServers(servers)) {
    size_t userInfo = 0;
    size_t host = HostStart(url, &userInfo);
    if (host == userInfo) continue;
    const std::string secret = url.substr(userInfo, host - 1 - userInfo);
    if (secret.empty()) continue;
    // The search resumes behind the three stars just written, so a secret that itself consists of
    // stars can't match its own replacement forever.
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

bool AnyTlsUrl(const std::string& servers) {
  for (const std::string& url : SplitServers(servers)) {
    if (ParseUrl(url).scheme == "tls") return true;
  }
  return false;
}

bool CheckTransport(const ShipOptions& o, std::string* error) {
  std::vector<std::string> urls = SplitServers(o.server);
  if (urls.empty()) {
    *error = "--server names no server";
    return false;
  }
  for (const std::string& url : urls) {
    ParsedUrl p = ParseUrl(url);
    if (p.scheme != "nats" && p.scheme != "tls") {
      *error = "--server: '" + RedactServers(url) + "' is neither nats:// nor tls://";
      return false;
    }
    bool tls = p.scheme == "tls" || !o.tlsCa.empty();
    if (!tls && !IsLoopback(p.host) && !o.insecure) {
      *error = "refusing plain text to " + RedactServers(url) +
               ", which is not this machine: use tls:// (and --tls-ca), or --insecure";
      return false;
    }
  }
  return true;
}

}  // namespace lgvcli
