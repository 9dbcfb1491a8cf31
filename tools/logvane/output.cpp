#include "output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "exit_codes.h"

namespace lgvcli {

const char* ResultText(logvane::tResult code) { return logvane::ResultDescription(code); }

namespace {
void FlushBeforeMessage();
}  // namespace

int ReportFailure(const std::string& operation, logvane::tResult code) {
  FlushBeforeMessage();
  fmt::print(stderr, "logvane: {}: 0x{:08X} {}\n", operation, uint32_t(code), ResultText(code));
  return kExitFailure;
}

int ReportError(const std::string& message) {
  FlushBeforeMessage();
  fmt::print(stderr, "logvane: {}\n", message);
  return kExitFailure;
}

int ReportUsage(const std::string& message) {
  FlushBeforeMessage();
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

// Lines not yet written to stdout. Main thread only, as all printing is.
// A write error that could not be thrown where it happened (while a
// message went to stderr) waits in failedErrno for the next PrintLine or
// FlushOutput; nothing more is written after one.
//
// A full buffer is written in whole blocks that end on a block boundary of
// the output file, the rest (under one line) kept for the next write: into
// a file, a write that ends inside a page makes the next one start there,
// and those split pages cost the file system a third more than the bytes
// (206 MB of lines: 82 ms in 65,602-byte writes, 50 ms in 256 KiB ones).
// Bytes not yet written, grown without filling what it adds (a line is
// written into its room once).
class PendingBytes {
 public:
  const char* data() const { return bytes_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // The end grows by n bytes, left as they are; returns where they start.
  char* Extend(size_t n) {
    if (n > capacity_ - size_) {
      const size_t capacity = std::max({2 * capacity_, size_ + n, size_t(512 * 1024)});
      std::unique_ptr<char[]> bigger(new char[capacity]);
      if (size_ != 0) std::memcpy(bigger.get(), bytes_.get(), size_);
      bytes_ = std::move(bigger);
      capacity_ = capacity;
    }
    char* at = bytes_.get() + size_;
    size_ += n;
    return at;
  }
  // The last n bytes are no longer pending (n at most size()).
  void DropBack(size_t n) { size_ -= std::min(n, size_); }
  void DropFront(size_t n) {
    if (n < size_) std::memmove(bytes_.get(), bytes_.get() + n, size_ - n);
    size_ = n < size_ ? size_ - n : 0;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

struct StdoutBuffer {
  static constexpr size_t kBlock = 256 * 1024;
  PendingBytes pending;
  int failedErrno = 0;
  int terminal = -1;  // -1: not asked yet
  // Where the next write lands in the file, modulo kBlock: -1 until the
  // first block write asks; 0 for what is not a regular file.
  int64_t position = -1;
};
StdoutBuffer gOut;

int64_t OutputPosition() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND) != 0) return int64_t(st.st_size);
  const off_t at = ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  return at < 0 ? 0 : int64_t(at);
}

// Writes the first n pending bytes and drops them from the buffer; 0, or
// the errno of the write that failed.
int WriteFront(size_t n) {
  if (gOut.failedErrno != 0) return gOut.failedErrno;
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(STDOUT_FILENO, gOut.pending.data() + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      gOut.failedErrno = w < 0 && errno != 0 ? errno : EIO;
      gOut.pending.clear();
      return gOut.failedErrno;
    }
    done += size_t(w);
  }
  if (gOut.position >= 0) gOut.position = int64_t((uint64_t(gOut.position) + n) % StdoutBuffer::kBlock);
  gOut.pending.DropFront(n);
  return 0;
}

int WritePending() { return WriteFront(gOut.pending.size()); }

// Writes what ends on a block boundary of the file; 0 or an errno.
int WriteWholeBlocks() {
  if (gOut.position < 0) gOut.position = int64_t(uint64_t(OutputPosition()) % StdoutBuffer::kBlock);
  const size_t at = size_t(gOut.position);
  const size_t end = (at + gOut.pending.size()) / StdoutBuffer::kBlock * StdoutBuffer::kBlock;
  return end > at ? WriteFront(end - at) : 0;
}

// Messages on stderr keep their place among the lines of stdout, as when
// each line was written at once (2>&1 reads in order).
void FlushBeforeMessage() { (void)WritePending(); }
}  // namespace

void SetAnswersSilenced(bool silenced) { gAnswersSilenced = silenced; }

void SetQuietOnClosedPipe(bool quiet) { gQuietOnClosedPipe = quiet; }
bool QuietOnClosedPipe() { return gQuietOnClosedPipe; }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void FlushOutput() {
  if (int e = WritePending(); e != 0) throw OutputFailed{e};
}

void FlushOutputIfInputStalls(int fd) {
  if (gOut.pending.empty() && gOut.failedErrno == 0) return;
  struct pollfd p {
    fd, POLLIN, 0
  };
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n == 0 || n < 0) FlushOutput();
}

namespace {
// What every line does once it is in the buffer.
void LineEnded() {
  if (gOut.terminal < 0) gOut.terminal = StdoutIsTerminal() ? 1 : 0;
  if (gOut.terminal == 1) {
    FlushOutput();
  } else if (gOut.pending.size() >= StdoutBuffer::kBlock) {
    if (int e = WriteWholeBlocks(); e != 0) throw OutputFailed{e};
  }
}
}  // namespace

void PrintLine(std::string_view line) {
  if (gAnswersSilenced) return;
  if (gOut.failedErrno != 0) FlushOutput();
  char* at = gOut.pending.Extend(line.size() + 1);
  if (!line.empty()) std::memcpy(at, line.data(), line.size());
  at[line.size()] = '\n';
  LineEnded();
}

char* BeginLine(size_t n) {
  if (gAnswersSilenced) return nullptr;
  if (gOut.failedErrno != 0) FlushOutput();
  char* at = gOut.pending.Extend(n + 1);
  at[n] = '\n';
  return at;
}

void EndLine() {
  if (!gAnswersSilenced) LineEnded();
}

void CancelLine(size_t n) {
  if (!gAnswersSilenced) gOut.pending.DropBack(n + 1);
}

}  // namespace lgvcli
