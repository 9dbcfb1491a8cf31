// Reading a small text file whole, and a number named in it: output files of
// a child process, /proc/PID/io and the like (header only: every .cpp in
// bench/ is a program of its own).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace lgvbench {

// The whole text of the file at path; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The number right after the first name in text (name holds its separator,
// as "syscr: "); 0 when name is not there.
inline uint64_t Field(const std::string& text, const std::string& name) {
  size_t at = text.find(name);
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + name.size(), nullptr, 10);
}

}  // namespace lgvbench
