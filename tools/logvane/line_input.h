// The lines of --input FILE|-: bulk work without a process per line.
#pragma once

#include <fstream>
#include <functional>
#include <istream>
#include <memory>
#include <string>

namespace lgvcli {

class LineInput {
 public:
  // "-" is standard input. Prints why a file cannot be opened; returns an
  // exit code.
  int Open(const std::string& path);

  // The next line without its '\n' (or "\r\n"); a last line without '\n' counts too.
  // False at the end of the input (or when reading fails, see failed()).
  [[nodiscard]] bool Next(std::string* line);
  bool failed() const;

  // Hands every line to answer(line), which prints that line's answer; a
  // line answered with anything but kExitOk gets an empty output line, so
  // that a caller pairs answers with lines by position. kExitOk when every
  // line was answered and the input read to its end. Into a terminal the
  // answers give way to one progress line on stderr; quiet prints none.
  // Ctrl-C or SIGTERM ends after the line being answered, with a summary
  // on stderr (kExitInterrupted).
  int AnswerEach(const std::function<int(const std::string&)>& answer, bool quiet = false);

 private:
  std::string path_;
  std::unique_ptr<std::ifstream> file_;
  std::istream* in_ = nullptr;
};

}  // namespace lgvcli
