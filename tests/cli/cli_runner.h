// Runs the logvane binary in a child process for the command-line tests.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace clitest {

struct CliResult {
  int exitCode = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
  std::vector<std::string> lines;  // out split at '\n', without the empty tail
};

// Runs logvane with args; input is written to its standard input. A run
// that stays silent (no output, input not taken) for 30 s is killed and
// reads as exitCode -1.
CliResult RunCli(const std::vector<std::string>& args, const std::string& input = {});
// The same with the silence bound in seconds.
CliResult RunCliWithin(const std::vector<std::string>& args, int seconds, const std::string& input = {});

// A logvane process that keeps running while the test feeds its standard
// input: for a producer piping records into `add --input -`.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args);
  // As above, with its standard error written to the file errFile.
  CliProcess(const std::vector<std::string>& args, const std::string& errFile);
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Write(const std::string& bytes);
  // Reads stdout until it holds at least `count` lines (false on EOF first).
  bool WaitForLines(size_t count);
  const std::vector<std::string>& lines() const { return lines_; }
  // Closes its standard input (unless closeInput is false: a process told
  // to stop by a signal must not see the end of its input first) and waits;
  // returns the exit code.
  int Finish(bool closeInput = true);
  // Sends a signal (SIGINT to stop a follow, SIGKILL to crash it).
  void Signal(int signal);
  // Its process id (to look at its /proc entry), -1 when it did not start.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

// Runs logvane with its standard output on the descriptor out (a file
// such as /dev/full, or a pipe whose reader is gone); stderr is captured.
CliResult RunCliWithStdout(const std::vector<std::string>& args, int out);

// Checks that the run of args was a usage error: exit code 2 and nothing
// on standard output. The failure names the arguments.
void ExpectUsageError(const std::vector<std::string>& args, const CliResult& r);

// Every file below root (relative path -> bytes), folders included as
// entries with the content "<dir>". Two equal snapshots: no byte changed.
std::map<std::string, std::string> SnapshotFolder(const std::string& root);

// 94-byte records for tests: record(i) is recognisable and self-checking.
std::string RecordHex(uint32_t i, uint32_t size = 94);
std::string RecordBytes(uint32_t i, uint32_t size = 94);
// True when hex is a whole record made by RecordHex for some i.
bool IsWholeRecord(const std::string& hex, uint32_t size = 94);
// The i of a hex line "ID HEX" of `events` holding RecordHex(i), or -1 when
// the line holds no whole such record.
int RecordOfHexLine(const std::string& line);

}  // namespace clitest
