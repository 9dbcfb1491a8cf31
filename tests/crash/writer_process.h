// A crash-loop writer running in a child process: started, read while it
// runs, killed with SIGKILL, and its acknowledgement lines collected.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lgvcrash {

class WriterProcess {
 public:
  // Starts `writer folder run`; its standard output is read here, its
  // standard input is /dev/null and its standard error is inherited.
  WriterProcess(const std::string& writer, const std::string& folder, uint32_t run);
  ~WriterProcess();
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads what arrives for up to microseconds, or until the writer exits.
  void ReadFor(long microseconds);
  // Reads until a whole line starting with tag has arrived, the writer
  // exits, or microseconds pass; true for the line.
  bool ReadUntilLine(char tag, long microseconds);
  // SIGKILL (if still running), wait, then read what was left in the pipe.
  // Returns true when the writer was still running when killed.
  bool KillAndCollect();
  // The complete lines read: a line cut by the kill is not one.
  const std::vector<std::string>& lines() const { return lines_; }
  int exitStatus() const { return status_; }  // waitpid status

 private:
  void Consume(const char* data, size_t n);
  pid_t pid_ = -1;
  int out_ = -1;
  bool eof_ = false;
  int status_ = 0;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace lgvcrash
