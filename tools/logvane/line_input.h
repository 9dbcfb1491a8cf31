// The lines of --input FILE|-: bulk work without a process per line.
#pragma once

#include <functional>
#include <string>

namespace lgvcli {

class LineInput {
 public:
  LineInput() = default;
  ~LineInput();
  LineInput(const LineInput&) = delete;
  LineInput& operator=(const LineInput&) = delete;

  // "-" is standard input. Prints why a file cannot be opened; returns an
  // exit code.
  int Open(const std::string& path);

  // The next line without its '\n' (or "\r\n"); a last line without '\n' counts too.
  // False at the end of the input (or when reading fails, see failed()).
  [[nodiscard]] bool Next(std::string* line);
  bool failed() const { return failed_; }

  // Hands every line to answer(line), which prints that line's answer; a
  // line answered with anything but kExitOk gets an empty output line, so
  // that a caller pairs answers with lines by position. kExitOk when every
  // line was answered and the input read to its end. Into a terminal the
  // answers give way to one progress line on stderr; quiet prints none.
  // Ctrl-C or SIGTERM ends after the line being answered, with a summary
  // on stderr (kExitInterrupted). Answers are written in blocks while
  // more input is ready and at once before waiting for more.
  int AnswerEach(const std::function<int(const std::string&)>& answer, bool quiet = false);

 private:
  // Reads the next block; false at the end or on a failure.
  bool Fill();

  std::string path_;
  int fd_ = -1;  // owned unless it is standard input
  bool failed_ = false;
  bool ended_ = false;
  std::string block_;  // read, not yet handed out: block_[begin_, end)
  size_t begin_ = 0;
};

}  // namespace lgvcli
