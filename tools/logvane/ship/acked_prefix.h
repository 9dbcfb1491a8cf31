// Which messages of a link the server stored, as a prefix: messages are
// numbered 1, 2, 3, ... in the order published, and their answers come in
// that order nearly always, not always. What must stay true: through() is
// the highest n such that every message from 1 to n was stored; a message
// refused or never answered holds it back for good, whatever was stored
// after it, so that no cursor ever passes a message the stream may lack.
#pragma once

#include <cstdint>
#include <set>

namespace lgvcli {

class AckedPrefix {
 public:
  // Message n was stored (or known to the stream as a duplicate).
  void Stored(uint64_t n) {
    if (n <= through_) return;
    if (n != through_ + 1) {
      ahead_.insert(n);
      return;
    }
    through_ = n;
    while (!ahead_.empty() && *ahead_.begin() == through_ + 1) {
      through_ = *ahead_.begin();
      ahead_.erase(ahead_.begin());
    }
  }
  uint64_t through() const { return through_; }
  // A later message was stored while the one after through() was not (yet):
  // answers come in order unless that one was lost on its way.
  bool holed() const { return !ahead_.empty(); }

 private:
  uint64_t through_ = 0;
  std::set<uint64_t> ahead_;  // stored, past one not stored (yet)
};

}  // namespace lgvcli
