#include "line_input.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "exit_codes.h"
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

int LineInput::AnswerEach(const std::function<int(const std::string&)>& answer) {
  int failures = 0;
  std::string line;
  while (Next(&line)) {
    if (answer(line) != kExitOk) {
      ++failures;
      PrintLine("");
    }
  }
  if (failed()) return ReportError("reading " + (path_ == "-" ? std::string("standard input") : path_));
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace lgvcli
