#include "line_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "exit_codes.h"
#include "interrupt.h"
#include "output.h"

namespace lgvcli {

namespace {
constexpr size_t kBlock = 64 * 1024;
}  // namespace

LineInput::~LineInput() {
  if (fd_ > STDIN_FILENO) ::close(fd_);
}

int LineInput::Open(const std::string& path) {
  path_ = path;
  if (path == "-") {
    fd_ = STDIN_FILENO;
    return kExitOk;
  }
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return ReportError("opening " + path + ": " + std::strerror(errno));
  return kExitOk;
}

bool LineInput::Fill() {
  if (ended_ || failed_ || fd_ < 0) return false;
  // Answers given so far are out before the wait for the next line.
  FlushOutputIfInputStalls(fd_);
  if (Interrupted()) return false;  // perhaps by one who read those answers
  block_.erase(0, begin_);
  begin_ = 0;
  size_t had = block_.size();
  block_.resize(had + kBlock);
  ssize_t n;
  int e = 0;
  do {
    n = ::read(fd_, block_.data() + had, kBlock);
    e = n < 0 ? errno : 0;
  } while (e == EINTR && !Interrupted());
  block_.resize(had + size_t(n > 0 ? n : 0));
  if (n < 0) failed_ = e != EINTR;  // EINTR here: interrupted, said by the caller
  if (n <= 0) ended_ = true;
  return n > 0;
}

bool LineInput::Next(std::string* line) {
  for (;;) {
    size_t nl = block_.find('\n', begin_);
    if (nl != std::string::npos) {
      line->assign(block_, begin_, nl - begin_);
      begin_ = nl + 1;
      break;
    }
    if (!Fill()) {
      if (failed_ || begin_ == block_.size()) return false;
      line->assign(block_, begin_, std::string::npos);  // a last line without '\n'
      begin_ = block_.size();
      break;
    }
  }
  // A CRLF line ends at its CR: a list written on Windows names the same
  // objects, and no CR reaches a name that --create stores.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int LineInput::AnswerEach(const std::function<int(const std::string&)>& answer, bool quiet) {
  const bool progress = !quiet && StdoutIsTerminal();
  if (quiet || progress) SetAnswersSilenced(true);
  uint64_t answered = 0;
  int failures = 0;
  auto drawn = std::chrono::steady_clock::time_point{};
  auto draw = [&] {
    fmt::print(stderr, "\r{} lines answered, {} failed", answered, failures);
    std::fflush(stderr);
  };
  std::string line;
  while (!Interrupted() && Next(&line)) {
    if (answer(line) != kExitOk) {
      ++failures;
      PrintLine("");
    }
    ++answered;
    if (!progress) continue;  // no clock read per line when nothing is drawn
    auto now = std::chrono::steady_clock::now();
    if (answered == 1 || now - drawn >= std::chrono::milliseconds(200)) {
      draw();
      drawn = now;
    }
  }
  if (progress && answered != 0) {
    draw();
    fmt::print(stderr, "\n");
  }
  SetAnswersSilenced(false);
  if (Interrupted()) {
    fmt::print(stderr, "logvane: interrupted: {} lines answered, {} failed\n", answered, failures);
    return kExitInterrupted;
  }
  if (failed()) return ReportError("reading " + (path_ == "-" ? std::string("standard input") : path_));
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace lgvcli
