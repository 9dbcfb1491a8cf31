/*
 * Picks the machine's name from the first source that yields a non-empty one, and escapes text for
 * use as a single subject token.
 */
#include "host_identity.h"

#include <unistd.h>

#include <climits>
#include <fstream>

#include <fmt/format.h>

namespace lgvcli {

bool HostIdentity(const std::string& given, std::string* out, std::string* error) {
  if (!given.empty()) {
    *out = given;
    return true;
  }
  std::ifstream in("/etc/machine-id");
  std::string line;
  if (in && std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) {
      *out = line;
      return true;
    }
  }
  // Zeroed and one byte longer than the length passed, so the name stays terminated even if it is
  // cut.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    *out = name;
    return true;
  }
  *error = "no host identity: /etc/machine-id is missing and the host has no name; give --host";
  return false;
}

std::string SubjectToken(const std::string& text) {
  std::string out;
  // Unsigned, so a byte above 7F gives two hex digits. '%' is escaped as well, which keeps
  // different texts different: "a.b" becomes "a%2Eb", and "a%2Eb" becomes "a%252Eb".
  for (unsigned char c : text) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (keep) {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

}  // namespace lgvcli
