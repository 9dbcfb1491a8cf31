// The real path list of the object benchmarks, and the one way every peer
// splits a path (header only: every .cpp in bench/ is a program of its own).
//
// The list is every file and folder under /usr and /etc (at most
// LGV_BENCH_PATHS paths, default 200000), sorted; lookups visit it in one
// order shuffled with a fixed seed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace lgvbench {

inline constexpr uint32_t kShuffleSeed = 20240611;  // fixed: every run looks paths up in one order

inline std::vector<std::u16string> LoadPaths() {
  size_t limit = 200000;
  if (const char* env = std::getenv("LGV_BENCH_PATHS")) limit = std::strtoull(env, nullptr, 10);
  std::vector<std::u16string> paths;
  for (const char* top : {"/usr", "/etc"}) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(top, std::filesystem::directory_options::skip_permission_denied,
                                                     ec),
        end;
    for (; !ec && it != end && paths.size() < limit; it.increment(ec)) {
      std::string p = it->path().string();
      // Paths here are mostly ASCII; other bytes are widened one by one,
      // which keeps them distinct.
      paths.emplace_back(p.begin(), p.end());
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline const std::vector<std::u16string>& Paths() {
  static const std::vector<std::u16string> paths = LoadPaths();
  return paths;
}

// Positions in Paths() in the shuffled order: Paths()[ShuffledOrder()[i]]
// is the i-th path looked up (the same order as shuffling the list itself
// with the same seed).
inline const std::vector<size_t>& ShuffledOrder() {
  static const std::vector<size_t> order = [] {
    std::vector<size_t> o(Paths().size());
    std::iota(o.begin(), o.end(), size_t(0));
    std::shuffle(o.begin(), o.end(), std::mt19937(kShuffleSeed));
    return o;
  }();
  return order;
}

// Splits a path on '/' and walks its components from parent 0:
// step(parent, component) gives the child's id, or 0 when it is absent (the
// walk then ends with 0). The component keeps its case; peers that key by
// name upper-case ASCII letters with UpperAscii.
template <typename Step>
uint64_t WalkPath(const std::u16string& path, std::u16string& component, Step&& step) {
  uint64_t parent = 0;
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == u'/') ++pos;
    if (pos == path.size()) break;
    size_t end = path.find(u'/', pos);
    if (end == std::u16string::npos) end = path.size();
    component.assign(path, pos, end - pos);
    parent = step(parent, component);
    if (parent == 0) return 0;
    pos = end;
  }
  return parent;
}

inline void UpperAscii(const std::u16string& in, std::u16string* out) {
  out->assign(in);
  for (char16_t& c : *out)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 0x20);
}

}  // namespace lgvbench
