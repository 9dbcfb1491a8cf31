#include "line_input.h"

#include <cerrno>
#include <cstring>
#include <iostream>

#include "exit_codes.h"
#include "output.h"

namespace lgvcli {

int LineInput::Open(const std::string& path) {
  if (path == "-") {
    in_ = &std::cin;
    return kExitOk;
  }
  file_ = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*file_) return ReportError("opening " + path + ": " + std::strerror(errno));
  in_ = file_.get();
  return kExitOk;
}

bool LineInput::Next(std::string* line) { return in_ != nullptr && static_cast<bool>(std::getline(*in_, *line)); }

bool LineInput::failed() const { return in_ != nullptr && in_->bad(); }

}  // namespace lgvcli
