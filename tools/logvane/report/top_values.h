// Counts of the values of one field, in memory bounded by the number of
// distinct values kept.
//
// Up to `limit` distinct values every count is exact. Past it the table is
// a Misra-Gries summary: when it is full, the count at the middle of the
// table is taken off every value and the values left at 0 or less leave.
// Then, for a stream of N counts in all, every kept count is low by at most
// undercount() <= 2N / limit, and every value counted more than that is
// still kept: a top-N list shows the heavy values and says by how much each
// may be short. Memory: at most `limit` entries (each key plus two words).
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lgvcli::report {

template <typename Key, typename Hash = std::hash<Key>>
class TopValues {
 public:
  explicit TopValues(size_t limit) : limit_(std::max<size_t>(limit, 2)) {}

  void Add(const Key& key, uint64_t count = 1) {
    total_ += count;
    auto it = counts_.find(key);
    if (it != counts_.end()) {
      it->second += count;
      return;
    }
    if (counts_.size() >= limit_) Shrink();
    // A value arriving after a shrink may have had up to undercount_ before.
    if (count > 0) counts_.emplace(key, count);
  }

  // The n largest counts, largest first; ties by key so that the order is
  // the same in every run.
  std::vector<std::pair<Key, uint64_t>> Top(size_t n) const {
    std::vector<std::pair<Key, uint64_t>> all(counts_.begin(), counts_.end());
    auto order = [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : a.first < b.first; };
    n = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(n), all.end(), order);
    all.resize(n);
    return all;
  }

  // Everything kept, unordered: for folding one table into another.
  const std::unordered_map<Key, uint64_t, Hash>& entries() const { return counts_; }
  uint64_t total() const { return total_; }        // every count added
  uint64_t undercount() const { return undercount_; }  // 0 while exact
  size_t limit() const { return limit_; }
  void Clear() {
    counts_.clear();
    total_ = 0;
    undercount_ = 0;
  }

 private:
  void Shrink() {
    std::vector<uint64_t> values;
    values.reserve(counts_.size());
    for (const auto& e : counts_) values.push_back(e.second);
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const uint64_t cut = *middle;
    for (auto it = counts_.begin(); it != counts_.end();) {
      if (it->second <= cut) {
        it = counts_.erase(it);
      } else {
        it->second -= cut;
        ++it;
      }
    }
    undercount_ += cut;
  }

  size_t limit_;
  std::unordered_map<Key, uint64_t, Hash> counts_;
  uint64_t total_ = 0;
  uint64_t undercount_ = 0;
};

}  // namespace lgvcli::report
