#include "collect/central_name.h"

#include <fmt/format.h>

namespace lgvcli::collect {
namespace {

constexpr size_t kMaxFolderName = 255;

bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (Plain(c)) {
      out += char(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of Escape; *escapedFirst: the first byte was written %XX.
bool Unescape(const std::string& text, std::string* out, bool* escapedFirst) {
  out->clear();
  *escapedFirst = !text.empty() && text[0] == '%';
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '%') {
      if (!Plain(c)) return false;
      out->push_back(char(c));
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = HexValue(text[i + 1]);
    const int lo = HexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(char(hi << 4 | lo));
    i += 2;
  }
  return true;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!Digit(c)) return false;
  }
  return true;
}

}  // namespace

bool CentralDatabaseName(const std::string& host, const SourceDatabase& database, std::string* out, std::string* why) {
  std::string db;
  if (!database.dynamic) {
    db = std::to_string(database.fixedIndex);
  } else {
    db = Escape(database.name);
    if (AllDigits(database.name))
      db = fmt::format("%{:02X}", static_cast<unsigned char>(database.name[0])) + db.substr(1);
  }
  std::string name = Escape(host) + "." + db;
  if (name.size() > kMaxFolderName) {
    *why = fmt::format("host and database name make a database name of {} bytes (at most {})", name.size(),
                       kMaxFolderName);
    return false;
  }
  *out = std::move(name);
  return true;
}

bool ParseCentralDatabaseName(const std::string& name, std::string* host, SourceDatabase* database) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos) return false;
  bool escapedFirst = false;
  if (!Unescape(name.substr(0, dot), host, &escapedFirst)) return false;
  const std::string db = name.substr(dot + 1);
  std::string text;
  if (db.empty() || !Unescape(db, &text, &escapedFirst)) return false;
  *database = SourceDatabase{};
  if (AllDigits(db)) {
    if (db.size() > 2 || std::stoul(db) >= 48) return false;
    database->fixedIndex = unsigned(std::stoul(db));
  } else {
    database->dynamic = true;
    database->name = text;
  }
  // Written as the forward mapping writes it, or it is not one of ours.
  std::string again;
  std::string why;
  if (!CentralDatabaseName(*host, *database, &again, &why) || again != name) return false;
  return true;
}

}  // namespace lgvcli::collect
