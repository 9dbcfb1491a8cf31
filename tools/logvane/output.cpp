#include "output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "exit_codes.h"

namespace lgvcli {

const char* ResultText(logvane::tResult code) {
  switch (static_cast<uint32_t>(code)) {
    case 0x00000041: return "fewer records than requested";
    case 0x80000056: return "read past the end of a segment";
    case 0x800000C0: return "name hash computes to 0";
    case 0x800000C1: return "database never attached";
    case 0x800000C2: return "database not open";
    case 0x800000C3: return "segment or dictionary cannot be opened";
    case 0x800000C5: return "object or segment not found";
    case 0x800000CA: return "file read failed or short";
    case 0x800000CB: return "file write failed or short";
    case 0x800000D5: return "a matching file could not be deleted";
    case 0x800000D8: return "damaged index tree or property entry";
    case 0x80000188: return "unknown or read-only property";
    case 0x80000202: return "UTF-8 conversion failed";
    default: return logvane::ResultName(code);
  }
}

int ReportFailure(const std::string& operation, logvane::tResult code) {
  fmt::print(stderr, "logvane: {}: 0x{:08X} {}\n", operation, uint32_t(code), ResultText(code));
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

namespace {
bool gQuietOnClosedPipe = true;  // main thread only
bool gAnswersSilenced = false;   // main thread only
}  // namespace

void SetAnswersSilenced(bool silenced) { gAnswersSilenced = silenced; }

void SetQuietOnClosedPipe(bool quiet) { gQuietOnClosedPipe = quiet; }
bool QuietOnClosedPipe() { return gQuietOnClosedPipe; }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void PrintLine(const std::string& line) {
  if (gAnswersSilenced) return;
  errno = 0;
  bool ok = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
  ok = std::fputc('\n', stdout) != EOF && ok;
  ok = std::fflush(stdout) == 0 && ok;
  if (!ok) {
    int e = errno != 0 ? errno : EIO;
    std::clearerr(stdout);
    throw OutputFailed{e};
  }
}

}  // namespace lgvcli
