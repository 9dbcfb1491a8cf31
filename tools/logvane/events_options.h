// The options of `logvane events` as the command line gives them, and
// where a read begins (--from).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lgvcli {

struct EventsOptions {
  std::string database;
  std::string from;
  std::string count;
  std::string output;  // empty: short with a layout, else hex
  bool utc = false;
  std::string objectAt;
  bool follow = false;
  bool reverse = false;
  std::string since;
  std::string until;
  bool showCursor = false;
  std::string afterCursor;
  std::string cursorFile;
  std::vector<std::string> where;  // every one must hold
  std::string grep;
  bool noPager = false;
};

struct Start {
  enum Kind { kStart, kEnd, kId, kAfterId, kOrdinal } kind = kStart;
  uint64_t value = 0;  // id or ordinal
};

// --from: start, end, an event id, after:ID or an ordinal. kExitOk, or
// kExitUsage with the message printed.
int ParseFrom(const std::string& text, Start* out);

}  // namespace lgvcli
