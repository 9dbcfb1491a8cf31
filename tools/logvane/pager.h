// Output through a pager, as journalctl and git do: when standard output is
// a terminal, a command that may print much starts $PAGER (default "less",
// with LESS=FRSX unless $LESS is set: quit at once when it fits one screen,
// colours as they are, long lines cut rather than folded, no screen
// clearing) and writes into it; --no-pager, a pipe or a file keep stdout as
// it is. The pager is the user's own program from their environment, run
// by /bin/sh as those tools do.
#pragma once

#include <sys/types.h>

namespace lgvcli {

class Pager {
 public:
  Pager() = default;
  // Flushes what was printed, closes the pager's input and waits for it to
  // end (the user quits it), then gives stdout back.
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  // Starts the pager when stdout is a terminal; does nothing otherwise, or
  // when it cannot be started (output then goes to the terminal itself).
  void StartIfTerminal();

 private:
  pid_t pid_ = -1;
  int savedStdout_ = -1;
};

}  // namespace lgvcli
