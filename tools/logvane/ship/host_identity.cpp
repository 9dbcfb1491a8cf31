#include "host_identity.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include <fmt/format.h>

namespace lgvcli {
namespace {

// 32 hex digits as 16 bytes; false for anything else.
bool ParseId128(const std::string& text, uint8_t out[16]) {
  if (text.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    int v = 0;
    for (size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out[i] = uint8_t(v);
  }
  return true;
}

}  // namespace

bool AppSpecificMachineId(const std::string& machineId, const std::string& appId, std::string* out) {
  uint8_t key[16];
  uint8_t app[16];
  if (!ParseId128(machineId, key) || !ParseId128(appId, app)) return false;
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  if (HMAC(EVP_sha256(), key, int(sizeof key), app, sizeof app, mac, &macLength) == nullptr || macLength < 16) {
    return false;
  }
  // A version 4 (random) UUID's bits, as the derivation defines them.
  mac[6] = uint8_t((mac[6] & 0x0F) | 0x40);
  mac[8] = uint8_t((mac[8] & 0x3F) | 0x80);
  out->clear();
  for (size_t i = 0; i < 16; ++i) *out += fmt::format("{:02x}", mac[i]);
  return true;
}

bool HostIdentity(const std::string& given, std::string* out, std::string* error, const char* machineIdPath) {
  if (!given.empty()) {
    *out = given;
    return true;
  }
  std::ifstream in(machineIdPath);
  std::string line;
  if (in && std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) {
      if (AppSpecificMachineId(line, kLogvaneAppId, out)) return true;
      *error =
          fmt::format("no host identity: {} does not hold a machine id (32 hex digits); give --host", machineIdPath);
      return false;
    }
  }
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
    *out = name;
    return true;
  }
  *error = fmt::format("no host identity: {} is missing and the host has no name; give --host", machineIdPath);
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
