/*
 * Runs a child program with its standard output on a pipe and splits what arrives into whole
 * lines. The constructor spawns the child and keeps the read end in out_; timed reads and the
 * final drain after the kill both hand their bytes to Consume, which holds an unfinished line back
 * in pending_. Once eof_ is set, no method reads the pipe again.
 */
#include "crash/writer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

extern char** environ;

namespace lgvcrash {
namespace {

int64_t NowMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace

WriterProcess::WriterProcess(const std::string& writer, const std::string& folder, uint32_t run) {
  int out[2];
  // On failure pid_ and out_ keep -1, so started() is false and the read loops never touch a
  // descriptor.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The copy at descriptor 1 is not close-on-exec, so it survives into the writer while both pipe
  // originals close there.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string runText = std::to_string(run);
  std::vector<char*> argv = {const_cast<char*>(writer.c_str()), const_cast<char*>(folder.c_str()), runText.data(),
                             nullptr};
  if (posix_spawn(&pid_, writer.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // While this write end stayed open here, read would never report end of file and the drain in
  // KillAndCollect would block.
  close(out[1]);
  out_ = out[0];
}

WriterProcess::~WriterProcess() {
  if (pid_ > 0) (void)KillAndCollect();
  if (out_ >= 0) close(out_);
}

void WriterProcess::Consume(const char* data, size_t n) {
  pending_.append(data, n);
  size_t nl;
  while ((nl = pending_.find('\n')) != std::string::npos) {
    lines_.push_back(pending_.substr(0, nl));
    pending_.erase(0, nl + 1);
  }
}

void WriterProcess::ReadFor(long microseconds) {
  const int64_t end = NowMicros() + microseconds;
  char buf[8192];
  while (!eof_ && out_ >= 0) {
    int64_t left = end - NowMicros();
    if (left <= 0) return;
    pollfd p = {out_, POLLIN, 0};
    // poll counts whole milliseconds: wait at most the time left, rounded up.
    int r = poll(&p, 1, int((left + 999) / 1000));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return;
    }
    Consume(buf, size_t(n));
  }
}

bool WriterProcess::ReadUntilLine(char tag, long microseconds) {
  const int64_t end = NowMicros() + microseconds;
  // Lines from earlier calls count too, so a tag already collected succeeds without reading.
  auto seen = [&] {
    for (const std::string& l : lines_) {
      if (!l.empty() && l[0] == tag) return true;
    }
    return false;
  };
  while (!seen() && !eof_ && NowMicros() < end) ReadFor(std::min<long>(1000, long(end - NowMicros())));
  return seen();
}

bool WriterProcess::KillAndCollect() {
  if (pid_ <= 0) return false;
  // 0 means still running; a child that has already exited is reaped right here, with its status
  // stored.
  bool running = waitpid(pid_, &status_, WNOHANG) == 0;
  if (running) {
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
  }
  // After reaping, the number may belong to another process; -1 keeps a second call or the
  // destructor from signalling it.
  pid_ = -1;
  // The writer is gone: what is in the pipe was written before it died.
  char buf[8192];
  while (!eof_ && out_ >= 0) {
    ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    Consume(buf, size_t(n));
  }
  eof_ = true;
  return running;
}

}  // namespace lgvcrash
