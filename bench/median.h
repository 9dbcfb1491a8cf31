// The median of a benchmark's per-round figures (header only: every .cpp in
// bench/ is a program of its own).
#pragma once

#include <algorithm>
#include <vector>

namespace lgvbench {

// The middle value of v; of an even count, the mean of the two middle
// values; 0 of none. v is taken by value: the caller's order stays.
inline double MedianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace lgvbench
