// Selecting records by their bytes (include/logvane/record_filter.h).

#include "logvane/record_filter.h"

#include <algorithm>
#include <unordered_map>

#include "dictionary/object_types.h"
#include "events/segments_format.h"
#include "logvane/survey.h"
#include "storage/utf8.h"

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

// The low 56 bits of an object id: the dictionary (segment) and the record
// number. The top byte is the database index, which a dynamic database
// gets afresh in every run, so records of different runs compare alike.
constexpr uint64_t kLocalIdMask = 0x00FFFFFFFFFFFFFFull;
constexpr uint32_t kMaxDepth = 4096;  // a parent chain longer than this is damage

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

std::string Utf8(const std::u16string& text) {
  std::string out(lgv::utf8::MeasureFromUtf16(text.data(), text.size()), '\0');
  out.resize(lgv::utf8::FromUtf16(text.data(), text.size(), out.data()));
  return out;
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

// One dictionary as read once: for every object test, the ids whose full
// names match.
struct DictionaryMatches {
  uint64_t records = 0;    // records read
  uint64_t lookedFor = 0;  // the highest record number asked for past them: read again only for a higher one
  // Per object test, by record number (ids are dense from 1): 1 when the
  // object's full name matches. One byte per object and test.
  std::vector<std::vector<uint8_t>> matching;
  bool readable = true;
  bool Matches(size_t test, uint64_t number) const {
    return number < matching[test].size() && matching[test][number] != 0;
  }
};

struct RecordFilter::State {
  std::string reportFolder;
  std::string databaseFolder;
  std::vector<FieldTest> fields;
  std::vector<ObjectTest> objects;
  std::unordered_map<uint32_t, DictionaryMatches> dictionaries;  // by dictionary id (0: global)
  uint64_t readProblems = 0;

  DictionaryMatches Read(uint32_t dictionaryId) {
    DictionaryFiles dict;
    if (dictionaryId == 0) {
      dict = GlobalDictionary(reportFolder);
    } else {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%08X_", dictionaryId);
      dict = DictionaryFiles{databaseFolder, prefix, dictionaryId};
    }
    struct Node {
      uint64_t parent;
      uint32_t type;
      std::u16string name;
    };
    std::unordered_map<uint64_t, Node> nodes;  // local id -> its record
    DictionaryMatches out;
    const tResult r = WalkDictionary(dict, [&](const ObjectEntry& e) {
      nodes.emplace(e.id & kLocalIdMask, Node{e.parent & kLocalIdMask, e.type, e.name});
      ++out.records;
      return true;
    });
    out.matching.assign(objects.size(), std::vector<uint8_t>());
    if (Failed(r)) {
      out.readable = false;
      ++readProblems;
      return out;
    }
    uint64_t highest = 0;
    for (const auto& entry : nodes) highest = std::max<uint64_t>(highest, entry.first & 0xFFFFFFFFu);
    for (auto& m : out.matching) m.assign(size_t(highest) + 1, 0);
    // Full names as the dictionary puts them together (object_name.cpp):
    // from the object up its parent chain, each component before what is
    // there, with a separator between unless the lower part begins with one
    // ('/' below a registry value, else '\'). Links of registry keys and
    // volume roots are not followed: such a name is matched as stored.
    for (const auto& [id, node] : nodes) {
      std::u16string name;
      const Node* at = &node;
      for (uint32_t depth = 0; at != nullptr && depth < kMaxDepth; ++depth) {
        name.insert(0, at->name);
        if (at->parent == 0) break;
        if (!name.empty() && name[0] != u'/' && name[0] != u'\\') {
          name.insert(name.begin(), at->type == lgv::objtype::REGISTRY_VALUE ? u'/' : u'\\');
        }
        auto up = nodes.find(at->parent);
        at = up == nodes.end() ? nullptr : &up->second;  // a parent elsewhere: the name from here down
      }
      const std::string text = Utf8(name);
      for (size_t t = 0; t < objects.size(); ++t) {
        if (GlobMatch(objects[t].pattern, text)) out.matching[t][id & 0xFFFFFFFFu] = 1;
      }
    }
    return out;
  }

  // The dictionary of the last record asked for: records of a segment name
  // objects of one dictionary, so most asks are this one.
  uint32_t lastDictionary = UINT32_MAX;
  DictionaryMatches* last = nullptr;

  const DictionaryMatches& For(uint64_t localId) {
    const uint32_t dictionaryId = uint32_t(localId >> 32) & 0xFFFFFFu;
    const uint64_t number = localId & 0xFFFFFFFFu;
    if (dictionaryId == lastDictionary && (number <= last->records || number <= last->lookedFor || !last->readable)) {
      return *last;
    }
    auto it = dictionaries.find(dictionaryId);
    if (it == dictionaries.end()) it = dictionaries.emplace(dictionaryId, Read(dictionaryId)).first;
    lastDictionary = dictionaryId;
    last = &it->second;
    // An id past the records read: the dictionary may have grown since (a
    // live writer); read it again, but once per new high, so that records
    // naming ids no dictionary holds cost no read each.
    DictionaryMatches& d = it->second;
    if (d.readable && number > d.records && number > d.lookedFor) {
      const uint64_t asked = number;
      d = Read(dictionaryId);
      d.lookedFor = asked;
    }
    return d;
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
  state_->dictionaries.clear();  // the matches are per test
  state_->lastDictionary = UINT32_MAX;
  state_->last = nullptr;
}

bool RecordFilter::empty() const { return state_->fields.empty() && state_->objects.empty(); }

uint64_t RecordFilter::readProblems() const { return state_->readProblems; }

bool RecordFilter::Passes(const uint8_t* record) {
  for (const FieldTest& t : state_->fields) {
    uint64_t raw = Little(record + t.offset, t.width);
    if (t.isSigned && t.width < 8 && (raw >> (8 * t.width - 1)) != 0) raw |= ~uint64_t(0) << (8 * t.width);
    if (t.hasNone && raw == t.none && t.value != t.none) return false;
    if (!Compare(t, raw)) return false;
  }
  for (size_t k = 0; k < state_->objects.size(); ++k) {
    const ObjectTest& t = state_->objects[k];
    const uint64_t id = Little(record + t.offset, 8) & kLocalIdMask;
    bool match = false;
    if (id != 0) match = state_->For(id).Matches(k, id & 0xFFFFFFFFu);
    if (match == t.negate) return false;
  }
  return true;
}

}  // namespace logvane::survey
