#include "output.h"

#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "exit_codes.h"

namespace lgvcli {

int ReportFailure(const std::string& operation, logvane::tResult code) {
  fmt::print(stderr, "logvane: {}: 0x{:08X} {}\n", operation, uint32_t(code), logvane::ResultName(code));
  return kExitFailure;
}

int ReportError(const std::string& message) {
  fmt::print(stderr, "logvane: {}\n", message);
  return kExitFailure;
}

int ReportUsage(const std::string& message) {
  fmt::print(stderr, "logvane: {}\n", message);
  return kExitUsage;
}

std::string FormatFileTime(uint64_t fileTime, bool iso) {
  if (fileTime == 0) return iso ? std::string() : std::string("-");
  constexpr uint64_t kUnitsPerSecond = 10000000;
  constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601-01-01 to 1970-01-01
  time_t t = time_t(int64_t(fileTime / kUnitsPerSecond) - kEpochDelta);
  struct tm tm {};
  if (gmtime_r(&t, &tm) == nullptr) return iso ? std::string() : std::string("-");
  char buf[40];
  strftime(buf, sizeof buf, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width;
  for (const auto& row : rows) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i + 1 == row.size()) {
        line += row[i];
      } else {
        line += fmt::format("{:<{}}  ", row[i], width[i]);
      }
    }
    PrintLine(line);
  }
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace lgvcli
