// Selecting records by their bytes (include/logvane/record_filter.h).

#include "logvane/record_filter.h"

#include <algorithm>
#include <memory>

#include "events/segments_format.h"
#include "logvane/object_marks.h"

namespace logvane::survey {
namespace {

// A little-endian integer of n bytes (1, 2, 4 or 8): one load each, as
// this runs for every record.
uint64_t Little(const uint8_t* p, uint32_t n) {
  if (n == 8) return uint64_t(lgv::segments_format::GetU32(p)) | uint64_t(lgv::segments_format::GetU32(p + 4)) << 32;
  if (n == 4) return lgv::segments_format::GetU32(p);
  uint64_t v = 0;
  for (uint32_t k = n; k-- > 0;) v = v << 8 | p[k];
  return v;
}

bool Compare(const FieldTest& t, uint64_t raw) {
  if (t.isSigned) {
    const int64_t a = int64_t(raw), b = int64_t(t.value);
    switch (t.op) {
      case FieldTest::Op::kEqual: return a == b;
      case FieldTest::Op::kNotEqual: return a != b;
      case FieldTest::Op::kLess: return a < b;
      case FieldTest::Op::kLessOrEqual: return a <= b;
      case FieldTest::Op::kGreater: return a > b;
      case FieldTest::Op::kGreaterOrEqual: return a >= b;
    }
  }
  switch (t.op) {
    case FieldTest::Op::kEqual: return raw == t.value;
    case FieldTest::Op::kNotEqual: return raw != t.value;
    case FieldTest::Op::kLess: return raw < t.value;
    case FieldTest::Op::kLessOrEqual: return raw <= t.value;
    case FieldTest::Op::kGreater: return raw > t.value;
    case FieldTest::Op::kGreaterOrEqual: return raw >= t.value;
  }
  return false;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
  // Iterative with one backtrack point: linear in practice, never recursive.
  size_t p = 0, t = 0, star = std::string::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Object tests go in groups of this many: each group's results for one
// object are the bits of one byte of marks.
constexpr size_t kTestsPerMarks = 7;

struct RecordFilter::State {
  std::string reportFolder;
  std::string databaseFolder;
  std::vector<FieldTest> fields;
  std::vector<ObjectTest> objects;
  std::vector<std::unique_ptr<ObjectMarks>> marks;  // one per group of object tests, made at the first Passes

  void MakeMarks() {
    for (size_t first = 0; first < objects.size(); first += kTestsPerMarks) {
      std::vector<ObjectTest> group(objects.begin() + ptrdiff_t(first),
                                    objects.begin() + ptrdiff_t(std::min(objects.size(), first + kTestsPerMarks)));
      marks.push_back(std::make_unique<ObjectMarks>(reportFolder, databaseFolder, [group](const std::string& name) {
        uint8_t bits = 0;
        for (size_t t = 0; t < group.size(); ++t) {
          if (GlobMatch(group[t].pattern, name)) bits |= uint8_t(1u << t);
        }
        return bits;
      }));
    }
  }
};

RecordFilter::RecordFilter(std::string reportFolder, std::string databaseFolder) : state_(std::make_unique<State>()) {
  state_->reportFolder = std::move(reportFolder);
  state_->databaseFolder = std::move(databaseFolder);
}

RecordFilter::~RecordFilter() = default;

void RecordFilter::Add(const FieldTest& test) { state_->fields.push_back(test); }

void RecordFilter::Add(const ObjectTest& test) {
  state_->objects.push_back(test);
  state_->marks.clear();  // the marks are per test
}

bool RecordFilter::empty() const { return state_->fields.empty() && state_->objects.empty(); }

uint64_t RecordFilter::readProblems() const {
  uint64_t n = 0;
  for (const auto& m : state_->marks) n += m->readProblems();
  return n;
}

bool RecordFilter::Passes(const uint8_t* record) {
  for (const FieldTest& t : state_->fields) {
    uint64_t raw = Little(record + t.offset, t.width);
    if (t.isSigned && t.width < 8 && (raw >> (8 * t.width - 1)) != 0) raw |= ~uint64_t(0) << (8 * t.width);
    if (t.hasNone && raw == t.none && t.value != t.none) return false;
    if (!Compare(t, raw)) return false;
  }
  if (state_->marks.empty() && !state_->objects.empty()) state_->MakeMarks();
  for (size_t k = 0; k < state_->objects.size(); ++k) {
    const ObjectTest& t = state_->objects[k];
    const uint8_t marks = state_->marks[k / kTestsPerMarks]->Of(Little(record + t.offset, 8));
    const bool match = marks != ObjectMarks::kUnknown && (marks >> (k % kTestsPerMarks) & 1) != 0;
    if (match == t.negate) return false;
  }
  return true;
}

}  // namespace logvane::survey
