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
    auto order = [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    n = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(n), all.end(), order);
    all.resize(n);
    return all;
  }

  // Calls visit(key, count) for everything kept, in no order: for folding
  // one table into another.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const auto& [key, count] : counts_) visit(key, count);
  }
  size_t size() const { return counts_.size(); }
  uint64_t total() const { return total_; }            // every count added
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

// The same for integer keys (object ids, small integer fields), counted
// once per record: an open-addressing table of (key, count) pairs, at most
// half full, instead of one node per key. Key 0 (uid 0, pid 0) is held
// beside the table, whose empty slots hold key 0 with count 0.
template <>
class TopValues<uint64_t> {
 public:
  explicit TopValues(size_t limit) : limit_(std::max<size_t>(limit, 2)) { slots_.resize(kFirstCapacity); }

  void Add(uint64_t key, uint64_t count = 1) {
    total_ += count;
    if (key == 0) {
      if (zero_ == 0 && used_ >= limit_) Shrink();
      if (zero_ == 0) ++used_;
      zero_ += count;
      return;
    }
    size_t at = Find(key);
    if (slots_[at].key == key) {
      slots_[at].count += count;
      return;
    }
    if (used_ >= limit_) {
      Shrink();
      at = Find(key);
    } else if ((used_ + 1) * 2 > slots_.size()) {
      Rehash(slots_.size() * 2);
      at = Find(key);
    }
    slots_[at] = Slot{key, count};
    ++used_;
  }

  std::vector<std::pair<uint64_t, uint64_t>> Top(size_t n) const {
    std::vector<std::pair<uint64_t, uint64_t>> all;
    ForEach([&all](uint64_t key, uint64_t count) { all.emplace_back(key, count); });
    auto order = [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    };
    n = std::min(n, all.size());
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(n), all.end(), order);
    all.resize(n);
    return all;
  }

  template <typename Visit>
  void ForEach(Visit visit) const {
    if (zero_ > 0) visit(uint64_t(0), zero_);
    for (const Slot& s : slots_) {
      if (s.count > 0) visit(s.key, s.count);
    }
  }
  size_t size() const { return used_; }
  uint64_t total() const { return total_; }
  uint64_t undercount() const { return undercount_; }
  size_t limit() const { return limit_; }
  void Clear() {
    slots_.assign(kFirstCapacity, Slot{});
    used_ = 0;
    zero_ = 0;
    total_ = 0;
    undercount_ = 0;
  }

 private:
  static constexpr size_t kFirstCapacity = 64;  // a power of two
  struct Slot {
    uint64_t key = 0;
    uint64_t count = 0;  // 0: empty
  };
  // The slot holding key, or the empty one where it would go.
  size_t Find(uint64_t key) const {
    const size_t mask = slots_.size() - 1;
    size_t at = size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (slots_[at].count != 0 && slots_[at].key != key) at = (at + 1) & mask;
    return at;
  }
  void Rehash(size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.count > 0) slots_[Find(s.key)] = s;
    }
  }
  // As the generic table: the middle count comes off every value.
  void Shrink() {
    std::vector<uint64_t> values;
    values.reserve(used_);
    ForEach([&values](uint64_t, uint64_t count) { values.push_back(count); });
    auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    const uint64_t cut = *middle;
    used_ = 0;
    zero_ = zero_ > cut ? zero_ - cut : 0;
    if (zero_ > 0) ++used_;
    for (Slot& s : slots_) {
      s.count = s.count > cut ? s.count - cut : 0;
      if (s.count > 0) ++used_;
    }
    Rehash(slots_.size());  // the emptied slots must not break the probe runs
    undercount_ += cut;
  }

  size_t limit_;
  std::vector<Slot> slots_;
  size_t used_ = 0;    // keys held, 0 included
  uint64_t zero_ = 0;  // the count of key 0
  uint64_t total_ = 0;
  uint64_t undercount_ = 0;
};

}  // namespace lgvcli::report
