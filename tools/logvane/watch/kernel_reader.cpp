#include "watch/kernel_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "watch/pidfd.h"
#include "watch/watch_record.h"

namespace lgvcli::watch {

KernelReader::KernelReader(WatchSource& source, EventQueue& queue, std::vector<std::string> excluded)
    : source_(source), queue_(queue), excluded_(std::move(excluded)) {}

KernelReader::~KernelReader() {
  if (thread_.joinable()) {
    Stop();
    thread_.join();
  }
  for (int fd : stopPipe_) {
    if (fd >= 0) ::close(fd);
  }
}

bool KernelReader::Start(std::string* error) {
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  // The signals that stop the watcher go to the storing thread, whose
  // waits they cut short; this thread only reads.
  sigset_t stops, old;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, &old);
  thread_ = std::thread([this] { Run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return true;
}

void KernelReader::Stop() {
  if (stopPipe_[1] >= 0) (void)!::write(stopPipe_[1], "x", 1);
}

int KernelReader::Join() {
  if (thread_.joinable()) thread_.join();
  return error_.load();
}

bool KernelReader::Excluded(const std::string& path) const {
  for (const std::string& x : excluded_) {
    if (path.size() >= x.size() && path.compare(0, x.size(), x) == 0 &&
        (path.size() == x.size() || path[x.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// The acting process is read now, while the event is fresh: its uid and
// program as they are when the event is read. With a pidfd, a process that
// has exited by the end of the read is unknown rather than whichever
// process has its pid by then.
void KernelReader::Attribute(FileEvent* ev) {
  if (ev->pid == 0) return;
  ProcessPin pin;
  pin.gone = ev->pidGone;
  if (ev->pidfd >= 0) {
    pin.identity = ev->pidIdentity;
    const int pidfd = ev->pidfd;
    pin.stillThere = [pidfd] { return PidfdAlive(pidfd); };
  }
  const bool exec = ev->kind == uint16_t(EventKind::kExec);
  ProcessInfo p = processes_.Lookup(ev->pid, pin, exec ? &ev->path : nullptr);
  ev->uid = p.uid;
  ev->program = std::move(p.program);
}

void KernelReader::Flush() {
  for (const std::string& note : source_.TakeNotes()) fmt::print(stderr, "logvane: watch: {}\n", note);
  if (batch_.empty()) return;
  const bool waited = queue_.Push(&batch_);
  if (waited && !sayingFull_) {
    fmt::print(stderr,
               "logvane: watch: the in-memory queue is full; storing is slower than the events come, the "
               "kernel's queue takes the rest\n");
  }
  sayingFull_ = waited;
}

void KernelReader::Run() {
  auto sink = [this](FileEvent&& ev) {
    const bool overflow = ev.kind == uint16_t(EventKind::kOverflow);
    if (!overflow && Excluded(ev.path)) return;
    batch_.push_back(std::move(ev));
    Attribute(&batch_.back());
    if (!batch_.back().record) batch_.pop_back();  // a program start elsewhere: only named the program
  };
  int e = 0;
  for (;;) {
    pollfd p[2] = {{source_.fd(), POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno != EINTR) {
      error_ = errno;
      break;
    }
    if (n > 0 && (p[1].revents & POLLIN)) break;
    // The queue is given a moment to fill: one wake-up and one read per
    // batch rather than per event (a third less CPU per event under load)
    // for 1 ms of latency; the kernel's queue takes far more than arrives
    // in 1 ms.
    ::usleep(1000);
    processes_.NextBatch();
    if (!source_.ReadQueued(sink, &e)) {
      error_ = e;
      break;
    }
    Flush();
  }
  if (error_ == 0) {
    processes_.NextBatch();
    if (!source_.ReadQueuedUntilNow(sink, &e)) error_ = e;
  }
  Flush();
  queue_.Close();
}

}  // namespace lgvcli::watch
