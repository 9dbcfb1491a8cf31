#include "credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace lgvcli {
namespace {

// The first line of the file, without its end; at most 4 KiB are read.
bool ReadPasswordFile(const std::string& path, std::string* password, std::string* error) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
  } fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.get() < 0) {
    *error = fmt::format("--password-file {}: {}", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    fmt::print(stderr, "logvane: --password-file {} can be read by others (mode {:04o}); chmod 600 it\n", path,
               st.st_mode & 07777);
  }
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *error = fmt::format("--password-file {}: {}", path, std::strerror(errno));
    return false;
  }
  std::string text(buffer, size_t(n));
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.empty()) {
    *error = fmt::format("--password-file {}: no password on its first line", path);
    return false;
  }
  *password = std::move(text);
  return true;
}

bool UrlHoldsPassword(const std::string& servers) {
  // scheme://user:password@host: a colon between the "//" and the "@".
  for (size_t at = servers.find("://"); at != std::string::npos; at = servers.find("://", at + 3)) {
    const size_t end = servers.find_first_of(",/", at + 3);
    const std::string authority = servers.substr(at + 3, end == std::string::npos ? std::string::npos : end - at - 3);
    const size_t user = authority.find('@');
    if (user != std::string::npos && authority.substr(0, user).find(':') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool ResolveCredentials(ShipOptions* o, bool* usage, std::string* error) {
  *usage = false;
  if (UrlHoldsPassword(o->server)) {
    fmt::print(stderr,
               "logvane: the password in --server can be read by every local user (/proc/PID/cmdline); give "
               "--user with --password-file or NATS_PASSWORD instead\n");
  }
  if (!o->passwordFile.empty()) {
    if (!ReadPasswordFile(o->passwordFile, &o->password, error)) return false;
  } else if (const char* env = std::getenv("NATS_PASSWORD"); env != nullptr && *env != '\0' && !o->user.empty()) {
    o->password = env;
  }
  if (!o->password.empty() && o->user.empty()) {
    *usage = true;
    *error = "--password-file gives a password for --user NAME, which is missing";
    return false;
  }
  return true;
}

}  // namespace lgvcli
