// Selecting records by their bytes (include/logvane/record_filter.h).

#include "logvane/record_filter.h"

#include <algorithm>
#include <cstring>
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

namespace {

// How many units of text at t one '?' takes: a surrogate pair of UTF-16 is
// one character.
size_t OneCharacter(const char*, size_t, size_t) { return 1; }
size_t OneCharacter(const char16_t* text, size_t t, size_t n) {
  return t + 1 < n && text[t] >= 0xD800 && text[t] < 0xDC00 && text[t + 1] >= 0xDC00 && text[t + 1] < 0xE000 ? 2 : 1;
}

template <typename Char>
bool Glob(const Char* pattern, size_t patternSize, const Char* text, size_t n) {
  // Iterative with one backtrack point: linear in practice, never recursive.
  size_t p = 0, t = 0, star = SIZE_MAX, resume = 0;
  while (t < n) {
    if (p < patternSize && pattern[p] == Char('?')) {
      ++p;
      t += OneCharacter(text, t, n);
    } else if (p < patternSize && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (p < patternSize && pattern[p] == Char('*')) {
      star = p++;
      resume = t;
    } else if (star != SIZE_MAX) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < patternSize && pattern[p] == Char('*')) ++p;
  return p == patternSize;
}

}  // namespace

bool GlobMatch(const std::string& pattern, const std::string& text) {
  return Glob(pattern.data(), pattern.size(), text.data(), text.size());
}

bool GlobMatch(const std::u16string& pattern, const char16_t* text, size_t units) {
  return Glob(pattern.data(), pattern.size(), text, units);
}

// Object tests go in groups of this many: each group's results for one
// object are the bits of one byte of marks.
constexpr size_t kTestsPerMarks = 7;

struct RecordFilter::State {
  std::string reportFolder;
  std::string databaseFolder;
  std::vector<FieldTest> fields;
  std::vector<ObjectTest> objects;
  std::vector<BytesTest> bytes;
  std::vector<TextTest> texts;
  std::u16string scratch;                           // a text field's units
  std::vector<std::unique_ptr<ObjectMarks>> marks;  // one per group of object tests, made at the first Passes
  // Per object test: where its id is, and its bit in which marks.
  struct Probe {
    uint32_t offset;
    ObjectMarks* marks;
    uint8_t bit;
    bool negate;
  };
  std::vector<Probe> probes;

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
      for (size_t t = 0; t < group.size(); ++t) {
        probes.push_back({group[t].offset, marks.back().get(), uint8_t(1u << t), group[t].negate});
      }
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
  state_->probes.clear();
}

void RecordFilter::Add(const BytesTest& test) { state_->bytes.push_back(test); }

void RecordFilter::Add(const TextTest& test) { state_->texts.push_back(test); }

bool RecordFilter::empty() const {
  return state_->fields.empty() && state_->objects.empty() && state_->bytes.empty() && state_->texts.empty();
}

void RecordFilter::Forget(uint32_t dictionaryId) {
  for (const auto& m : state_->marks) m->Forget(dictionaryId);
}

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
  for (const BytesTest& t : state_->bytes) {
    // No bytes to compare (a lone "*") holds for every record.
    const bool same = t.bytes.empty() || std::memcmp(record + t.offset, t.bytes.data(), t.bytes.size()) == 0;
    if (same == t.negate) return false;
  }
  for (const TextTest& t : state_->texts) {
    std::u16string& units = state_->scratch;
    units.clear();
    for (uint32_t k = 0; k < t.units; ++k) {
      const char16_t c = char16_t(record[t.offset + 2 * k] | record[t.offset + 2 * k + 1] << 8);
      if (c == 0) break;
      units.push_back(c);
    }
    if (GlobMatch(t.pattern, units.data(), units.size()) == t.negate) return false;
  }
  if (state_->probes.size() != state_->objects.size()) state_->MakeMarks();
  for (const State::Probe& p : state_->probes) {
    const uint8_t marks = p.marks->Of(Little(record + p.offset, 8));
    // kUnknown (0x80) holds no test's bit: an object not known matches no name.
    if (((marks & p.bit) != 0) == p.negate) return false;
  }
  return true;
}

}  // namespace logvane::survey
