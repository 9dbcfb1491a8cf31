#include "pager.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "output.h"

namespace lgvcli {

void Pager::StartIfTerminal() {
  if (pid_ >= 0 || !StdoutIsTerminal()) return;
  const char* pager = std::getenv("PAGER");
  if (pager != nullptr && *pager == '\0') return;  // PAGER= asks for none, as for git
  if (pager == nullptr) pager = "less";
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return;
  }
  if (pid == 0) {
    ::dup2(pipefd[0], STDIN_FILENO);
    ::setenv("LESS", "FRSX", 0);  // only when the user set none
    ::execl("/bin/sh", "sh", "-c", pager, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipefd[0]);
  savedStdout_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(pipefd[1], STDOUT_FILENO);
  ::close(pipefd[1]);
  pid_ = pid;
}

Pager::~Pager() {
  if (pid_ < 0) return;
  try {
    FlushOutput();
  } catch (const OutputFailed&) {
    // The user quit the pager before the end: nothing more to show.
  }
  // The pager sees the end of its input, shows the rest and ends when the
  // user quits it; stdout is the terminal again for what follows.
  if (savedStdout_ >= 0) {
    ::dup2(savedStdout_, STDOUT_FILENO);
    ::close(savedStdout_);
  } else {
    ::close(STDOUT_FILENO);
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace lgvcli
