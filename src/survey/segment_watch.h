// Which segments of a database folder were made or went, as an inotify
// watch of the folder reports them: the follower's way of learning of new
// segments without listing the folder again.
//
// What must stay true: the watch is on before the follower's one listing,
// so a segment made in between is reported (perhaps as well as listed);
// when the kernel's queue overflowed, Drain says so and the caller lists
// again. RAII: the descriptor closes with the object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/unique_fd.h"

namespace logvane::survey {

struct SegmentChange {
  uint32_t id = 0;
  bool made = false;  // made (or renamed in); false: deleted or renamed away
};

class cSegmentWatch {
 public:
  // False with *error ("watching <folder>: <reason>").
  [[nodiscard]] bool Open(const std::string& folder, std::string* error);
  bool open() const { return bool(fd_); }
  int descriptor() const { return fd_.get(); }

  // Appends what was queued for segments' events.dat files, without
  // waiting; *overflowed when the kernel dropped events. Any change at all
  // (a record appended) sets *changed.
  void Drain(std::vector<SegmentChange>* out, bool* overflowed, bool* changed);

  // Sleeps until something is queued, timeoutMs passes or a signal comes.
  // *timedOut when nothing came. False with *error when poll(2) fails.
  [[nodiscard]] bool Wait(int timeoutMs, bool* timedOut, std::string* error);

 private:
  lgv::cUniqueFd fd_;
};

}  // namespace logvane::survey
