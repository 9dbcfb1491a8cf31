/*
 * Starts the command-line binary with posix_spawn, feeds and reads it through pipes, and turns its
 * end into an exit code that tests can check. One-shot runs collect the whole output before
 * reaping the child. A long-lived process instead keeps its descriptors and its partly read output
 * between calls, until it is finished or destroyed. The rest makes numbered test records whose
 * bytes can be recomputed from their number, so a line printed by the binary can be checked
 * without keeping what was sent.
 */
#include "cli_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace clitest {
namespace {

// A pid of -1 means nothing was started. The descriptors are the parent's ends of the pipes, and
// whoever receives them must close them; err stays -1 unless it is captured.
struct Spawned {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;
};

// Standard error goes to one of three places: errFile when it is named, whatever captureErr says;
// else the pipe when captureErr is set; else the test's own standard error.
Spawned Spawn(const std::vector<std::string>& args, bool captureErr, const std::string& errFile = {}) {
  int inPipe[2], outPipe[2], errPipe[2];
  // Close-on-exec keeps these descriptors out of the started program. If the child held a copy of
  // the write end of its own input, it would never see that input end. The dup2 copies on 0, 1 and
  // 2 do not carry the flag, so they survive the exec.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  if (!errFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  } else {
    posix_spawn_file_actions_adddup2(&actions, captureErr ? errPipe[1] : 2, 2);
  }
  std::vector<std::string> argv = {LOGVANE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, so argv must not change until the spawn is done.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  Spawned s;
  if (posix_spawn(&s.pid, LOGVANE_CLI_PATH, &actions, nullptr, cargv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends. While it held the write end of an output pipe, reading that
  // pipe would never reach the end.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  s.in = inPipe[1];
  s.out = outPipe[0];
  s.err = errPipe[0];
  if (!captureErr) {
    close(s.err);
    s.err = -1;
  }
  return s;
}

// Reaps the child. Death by a signal gives -1, as does a failed wait; an interrupted wait is tried
// again.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

}  // namespace

CliResult RunCli(const std::vector<std::string>& args, const std::string& input) {
  return RunCliWithin(args, 30, input);
}

// The bound restarts at each poll that reports activity, so it limits silence and not the whole
// run: with 10 seconds, a process printing every 5 is left to go on.
CliResult RunCliWithin(const std::vector<std::string>& args, int seconds, const std::string& input) {
  CliResult r;
  Spawned s = Spawn(args, true);
  if (s.pid < 0) return r;
  // Feed stdin and drain both outputs together, so no pipe fills up.
  size_t written = 0;
  if (input.empty()) {
    close(s.in);
    s.in = -1;
  }
  std::string* sinks[2] = {&r.out, &r.err};
  int fds[2] = {s.out, s.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[3];
    int n = 0;
    // A closed descriptor is -1, which poll skips with revents 0, so the slots keep their places:
    // 0 and 1 for the outputs, 2 for the input.
    for (int i = 0; i < 2; ++i) p[n++] = {fds[i], POLLIN, 0};
    p[n++] = {s.in, POLLOUT, 0};
    if (poll(p, nfds_t(n), seconds * 1000) <= 0) {
      // Silent for the whole bound: a hang. The run is ended, never waited
      // out, so that every test stays bounded in time.
      kill(s.pid, SIGKILL);
      // The kill makes Wait return -1; this note tells a hang from other abnormal ends.
      r.err += "\n[killed: no output for " + std::to_string(seconds) + " s]";
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = read(fds[i], buf, sizeof buf);
      if (got <= 0) {
        close(fds[i]);
        fds[i] = -1;
      } else {
        sinks[i]->append(buf, size_t(got));
      }
    }
    if (s.in >= 0 && (p[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(s.in, input.data() + written, input.size() - written);
      if (put > 0) written += size_t(put);
      if (put <= 0 || written == input.size()) {
        close(s.in);
        s.in = -1;
      }
    }
  }
  // Only a run that was cut short still has outputs open here.
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  if (s.in >= 0) close(s.in);
  r.exitCode = Wait(s.pid);
  r.lines = SplitLines(r.out);
  return r;
}

CliProcess::CliProcess(const std::vector<std::string>& args) {
  Spawned s = Spawn(args, false);
  pid_ = s.pid;
  in_ = s.in;
  out_ = s.out;
}

CliProcess::CliProcess(const std::vector<std::string>& args, const std::string& errFile) {
  Spawned s = Spawn(args, false, errFile);
  pid_ = s.pid;
  in_ = s.in;
  out_ = s.out;
}

CliProcess::~CliProcess() {
  if (pid_ > 0) {
    // Killing first keeps Finish from blocking on a process that would not end by itself.
    kill(pid_, SIGKILL);
    (void)Finish();
  }
}

// A pipe may take only part of the bytes, so the rest is offered again until all are written or a
// write fails.
bool CliProcess::Write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The count is a total since the start, not of new lines: after waiting for 8, waiting for 20
// reads 12 more. The 30 seconds apply to each poll.
bool CliProcess::WaitForLines(size_t count) {
  while (lines_.size() < count) {
    pollfd p = {out_, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) return false;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    pending_.append(buf, size_t(n));
    size_t nl;
    // Only complete lines move on: a chunk "ab\ncd" adds "ab" and leaves "cd" pending until its
    // newline arrives.
    while ((nl = pending_.find('\n')) != std::string::npos) {
      lines_.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
  }
  return true;
}

int CliProcess::Finish(bool closeInput) {
  if (in_ >= 0 && closeInput) {
    close(in_);
    in_ = -1;
  }
  if (out_ >= 0) {
    char buf[4096];
    // The remaining output is read and dropped, not added to lines_, so that a child blocked on a
    // full pipe can go on and exit.
    while (read(out_, buf, sizeof buf) > 0) {
    }
    close(out_);
    out_ = -1;
  }
  int code = pid_ > 0 ? Wait(pid_) : -1;
  // With the pid forgotten, the destructor and Signal do nothing more, and no signal can hit a
  // later process that got the same number.
  pid_ = -1;
  if (in_ >= 0) close(in_);
  in_ = -1;
  return code;
}

void CliProcess::Signal(int signal) {
  if (pid_ > 0) kill(pid_, signal);
}

CliResult RunCliWithStdout(const std::vector<std::string>& args, int out) {
  CliResult r;
  int errPipe[2];
  if (pipe2(errPipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  std::vector<std::string> argv = {LOGVANE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, LOGVANE_CLI_PATH, &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // This must come before the read loop, which ends only when no write end is left open. If the
  // spawn failed, the loop ends at once and exitCode stays -1.
  close(errPipe[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) r.err.append(buf, size_t(n));
  close(errPipe[0]);
  if (pid > 0) r.exitCode = Wait(pid);
  return r;
}

std::map<std::string, std::string> SnapshotFolder(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> snap;
  std::error_code ec;
  // An error from the iterator ends the walk, so a root that does not exist gives an empty map.
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = fs::relative(it->path(), root).string();
    if (it->is_directory()) {
      snap[rel] = "<dir>";
      continue;
    }
    std::ifstream f(it->path(), std::ios::binary);
    snap[rel] = std::string(std::istreambuf_iterator<char>(f), {});
  }
  return snap;
}

std::string RecordBytes(uint32_t i, uint32_t size) {
  // Every byte depends on i and its position, so a record torn between two
  // appends, or cut short, does not check.
  std::string r(size, '\0');
  for (uint32_t k = 0; k < size; ++k) r[k] = char(uint8_t(i * 31 + k * 7 + (i >> 8)));
  // The number overwrites the first two bytes, low byte first. For i = 300 they are 0x2C and 0x01,
  // and byte 2 is 9300 + 14 + 1 = 9315, cut to 0x63.
  r[0] = char(i & 0xFF);
  r[1] = char((i >> 8) & 0xFF);
  return r;
}

std::string RecordHex(uint32_t i, uint32_t size) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string bytes = RecordBytes(i, size), hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Reads the number back from the first four digits, builds that record anew and compares all of
// it. Digits must be upper case, as RecordHex writes them. Only the low 16 bits of i shape a
// record, so 65541 and 5 give the same bytes.
bool IsWholeRecord(const std::string& hex, uint32_t size) {
  if (hex.size() != size * 2) return false;
  uint32_t i =
      uint32_t(std::stoul(hex.substr(2, 2), nullptr, 16)) << 8 | uint32_t(std::stoul(hex.substr(0, 2), nullptr, 16));
  return hex == RecordHex(i, size);
}

int RecordOfHexLine(const std::string& line) {
  // 16 digits of id and a space come before the 188 digits of a 94-byte record.
  if (line.size() != 17 + 188 || !IsWholeRecord(line.substr(17))) return -1;
  return int(std::stoul(line.substr(19, 2), nullptr, 16) << 8 | std::stoul(line.substr(17, 2), nullptr, 16));
}

void ExpectUsageError(const std::vector<std::string>& args, const CliResult& r) {
  std::string shown;
  for (const auto& a : args) shown += a + " ";
  EXPECT_EQ(r.exitCode, 2) << shown << "\n" << r.err;
  EXPECT_TRUE(r.out.empty()) << shown;
}

}  // namespace clitest
