// Starting a command as a child process on one CPU, its output into files
// (header only: every .cpp in bench/ is a program of its own).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pin.h"

namespace lgvbench {

// Forks, pins the child to core (see Pin), sends its stdout to outPath and
// its stderr to errPath (made anew, mode 0600) and executes args (args[0]
// found on PATH); the child exits 127 when it cannot. Returns the child's
// pid (the caller reaps it), -1 when fork failed.
inline pid_t SpawnLogged(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                         int core) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  Pin(core);
  int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(out, 1);
  ::dup2(err, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace lgvbench
