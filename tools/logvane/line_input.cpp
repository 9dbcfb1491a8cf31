#include "line_input.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "exit_codes.h"
#include "interrupt.h"
#include "output.h"

namespace lgvcli {

int LineInput::Open(const std::string& path) {
  path_ = path;
  if (path == "-") {
    in_ = &std::cin;
    return kExitOk;
  }
  file_ = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*file_) return ReportError("opening " + path + ": " + std::strerror(errno));
  in_ = file_.get();
  return kExitOk;
}

bool LineInput::Next(std::string* line) {
  if (in_ == nullptr || !std::getline(*in_, *line)) return false;
  // A CRLF line ends at its CR: a list written on Windows names the same
  // objects, and no CR reaches a name that --create stores.
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

bool LineInput::failed() const { return in_ != nullptr && in_->bad(); }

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
    auto now = std::chrono::steady_clock::now();
    if (progress && (answered == 1 || now - drawn >= std::chrono::milliseconds(200))) {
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
