// Running the command line as a child process from a benchmark: wall time of
// one run, the median of several, a subject alternated with its peer, and
// system calls counted by `strace -f -c`
// (header only: every .cpp in bench/ is a program of its own).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace lgvbench {

// Runs args with stdout into outPath (or /dev/null) and stdin from inPath
// (or none); seconds of wall time, -1 when it failed.
inline double Run(const std::vector<std::string>& args, const std::string& outPath = "/dev/null",
                  const std::string& inPath = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The last run's output goes first, outside the timed part: truncating
  // 200 MB on open would charge the file system's freeing of it to the
  // command (and to cat beside it) and swamp the difference between them.
  if (outPath != "/dev/null") std::filesystem::remove(outPath);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!inPath.empty()) posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  waitpid(pid, &status, 0);
  auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s failed (status %d)\n", args[0].c_str(), args.size() > 3 ? args[3].c_str() : "", status);
    return -1;  // an older binary without an option: that row says so
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A subject and its peer measured in turn, runs times each, in one stretch
// of the machine's load: the median of each and the median of the per-run
// ratios subject / peer. Any failed subject run (a time below 0) makes
// subject -1.
struct Paired {
  double subject = -1;
  double peer = -1;
  double ratio = -1;
};
inline Paired Alternate(int runs, const std::function<double()>& subject, const std::function<double()>& peer) {
  std::vector<double> s, p, r;
  bool failed = false;
  for (int i = 0; i < runs; ++i) {
    const double a = subject();
    const double b = peer();
    failed = failed || a < 0;
    s.push_back(a);
    p.push_back(b);
    r.push_back(b > 0 ? a / b : 0);
  }
  Paired out;
  out.peer = Median(p);
  if (failed) return out;
  out.subject = Median(s);
  out.ratio = Median(r);
  return out;
}

// Calls in the "total" line of strace -c.
inline uint64_t TotalCalls(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    std::istringstream words(line);
    std::string pct, secs, usecs, calls;
    words >> pct >> secs >> usecs >> calls;
    return std::strtoull(calls.c_str(), nullptr, 10);
  }
  return 0;
}

// System calls of one run of args under strace -f -c (its report in dir).
inline uint64_t Calls(const std::string& dir, std::vector<std::string> args, const std::string& outPath) {
  const std::string report = dir + "/strace.txt";
  args.insert(args.begin(), {"strace", "-f", "-c", "-o", report});
  Run(args, outPath);
  return TotalCalls(report);
}

}  // namespace lgvbench
