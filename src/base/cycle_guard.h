// cCycleGuard: ends a walk from an object up its parents that would never
// end. In an unchanging dictionary every object leads to the same parent, so
// an object met a second time means a cycle (a damaged chain). Brent's test
// finds the repetition within twice the walk's length to the end of its
// first cycle, in constant memory; kMaxSteps backs it up against chains
// rewritten while the walk runs (more steps than a dictionary has records,
// 0x7FFFFF1). The object-name walk and the service's parent-chain walk both
// use it.
#pragma once

#include <cstdint>

namespace lgv {

class cCycleGuard {
 public:
  static constexpr uint64_t kMaxSteps = 0x8000000;

  // False when id closes a cycle or the walk has run too long.
  bool Visit(uint64_t id) {
    if (visits_++ == 0) {
      saved_ = id;
      return true;
    }
    if (visits_ > kMaxSteps || id == saved_) return false;
    if (sinceSaved_ == power_) {
      saved_ = id;
      power_ *= 2;
      sinceSaved_ = 0;
    }
    ++sinceSaved_;
    return true;
  }

 private:
  uint64_t visits_ = 0;
  uint64_t saved_ = 0;
  uint64_t power_ = 1;
  uint64_t sinceSaved_ = 1;
};

}  // namespace lgv
