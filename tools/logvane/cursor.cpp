#include "cursor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace lgvcli {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool ParseHexField(const std::string& text, size_t digits, uint64_t* out) {
  if (text.size() != digits) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
  }
  *out = v;
  return true;
}

std::string EscapeName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '%' || c == ':' || c < 0x21 || c > 0x7E) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += char(c);
    }
  }
  return out;
}

bool UnescapeName(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out->push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return false;
    int hi = HexDigit(text[i + 1]);
    int lo = HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(char(hi << 4 | lo));
    i += 2;
  }
  return !out->empty();
}

}  // namespace

std::string FormatCursor(const Cursor& c) {
  std::string head;
  if (!c.database.empty() && c.database.size() <= 2 &&
      c.database.find_first_not_of("0123456789") == std::string::npos) {
    head = fmt::format("{:02X}", std::stoi(c.database));
  } else {
    head = EscapeName(c.database);
    // Two hex digits read as a fixed database: such a name escapes its first.
    uint64_t unused;
    if (ParseHexField(head, 2, &unused)) head = fmt::format("%{:02X}", unsigned(uint8_t(head[0]))) + head.substr(1);
  }
  return fmt::format("{}:{:08X}:{:08X}:{:016X}", head, c.segment, c.index, c.created);
}

bool ParseCursor(const std::string& text, Cursor* out) {
  // The database part may hold no ':' (escaped), so the fields split at the
  // last three.
  size_t c3 = text.rfind(':');
  if (c3 == std::string::npos || c3 == 0) return false;
  size_t c2 = text.rfind(':', c3 - 1);
  if (c2 == std::string::npos || c2 == 0) return false;
  size_t c1 = text.rfind(':', c2 - 1);
  if (c1 == std::string::npos || c1 == 0) return false;
  uint64_t segment = 0, index = 0, created = 0;
  if (!ParseHexField(text.substr(c1 + 1, c2 - c1 - 1), 8, &segment) ||
      !ParseHexField(text.substr(c2 + 1, c3 - c2 - 1), 8, &index) ||
      !ParseHexField(text.substr(c3 + 1), 16, &created)) {
    return false;
  }
  std::string database;
  const std::string head = text.substr(0, c1);
  uint64_t fixed;
  if (head.size() == 2 && ParseHexField(head, 2, &fixed) && fixed <= 0x2F) {
    database = std::to_string(fixed);
  } else if (!UnescapeName(head, &database)) {
    return false;
  }
  out->database = database;
  out->segment = uint32_t(segment);
  out->index = uint32_t(index);
  out->created = created;
  return true;
}

bool ReadCursorFile(const std::string& path, Cursor* out, bool* exists, std::string* error) {
  *exists = false;
  // Never waits on a FIFO under the name, and reads only a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error = fmt::format("cursor file {}: {}", path, std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = fmt::format("cursor file {}: not a regular file", path);
    return false;
  }
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  int readErrno = errno;
  ::close(fd);
  if (n < 0) {
    *error = fmt::format("cursor file {}: {}", path, std::strerror(readErrno));
    return false;
  }
  std::string text(buf, size_t(n));
  if (size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (!ParseCursor(text, out)) {
    *error = fmt::format("cursor file {} holds no cursor", path);
    return false;
  }
  *exists = true;
  return true;
}

bool CheckCursorFolder(const std::string& path, std::string* error) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    *error = fmt::format("cursor file {}: its folder {}: {}", path, folder, std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    *error = fmt::format("cursor file {}: {} is not a folder", path, folder);
    return false;
  }
  // The new file is made beside the cursor file and renamed over it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = fmt::format("cursor file {}: its folder {} is not writable: {}", path, folder, std::strerror(errno));
    return false;
  }
  return true;
}

namespace {

// The rename is durable only once the folder that holds the name is synced;
// until then a power cut may bring back the old cursor (records read twice,
// never lost), so a failure here is not the reader's to report.
void SyncFolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

// Write order: the new text to "<path>.new", fsync, rename over path, fsync
// of the folder.
bool WriteCursorFile(const std::string& path, const Cursor& c, std::string* error) {
  const std::string temp = path + ".new";
  const std::string text = FormatCursor(c) + "\n";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = fmt::format("cursor file {}: {}", temp, std::strerror(errno));
    return false;
  }
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  int e = errno;
  ok = ok && ::fsync(fd) == 0;
  if (!ok && e == 0) e = errno;
  ::close(fd);
  if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    (void)::unlink(temp.c_str());
    *error = fmt::format("cursor file {}: {}", path, std::strerror(e != 0 ? e : EIO));
    return false;
  }
  SyncFolderOf(path);
  return true;
}

}  // namespace lgvcli
