// Selecting event records by their bytes, for the readers of a report folder
// (`logvane events --where`, reports): tests of integer fields at fixed
// offsets, and of object id fields by the full name of the object they
// point to. Read-only, like the rest of the inspection (logvane/survey.h).
//
// What it costs: an integer test is one little-endian load and a compare
// per record. An object test never reads a name per record: the names are
// marked once per dictionary (logvane/object_marks.h: the full names the
// printed output shows, links of registry keys and volume roots followed),
// and a record costs an 8-byte load and a lookup of its marks.
//
// The layout of records (which field is where, the words of named values)
// is the caller's; this knows offsets, widths and values only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logvane/result.h"

namespace logvane::survey {

// An integer field of 1, 2, 4 or 8 bytes, little-endian, compared with
// value. Signed fields compare as two's complement; value is then the
// number sign-extended to 64 bits.
struct FieldTest {
  enum class Op { kEqual, kNotEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual };
  uint32_t offset = 0;
  uint32_t width = 8;
  bool isSigned = false;
  Op op = Op::kEqual;
  uint64_t value = 0;
  // A field with a value that means "none" (not known): a record holding it
  // passes no test but one against that very value (uid=none, uid!=none),
  // as a missing value in SQL passes no comparison.
  bool hasNone = false;
  uint64_t none = 0;
};

// An 8-byte object id at offset whose object's full name matches pattern:
// '*' any run of characters ('/' and '\' too), '?' any one, everything else
// itself, compared byte for byte in UTF-8. negate: the name must not match.
// An id of 0 names no object and matches nothing (so passes a negated test).
struct ObjectTest {
  uint32_t offset = 0;
  std::string pattern;
  bool negate = false;
};

// Bytes at offset equal to bytes (as many as it holds: a test of a field's
// leading bytes is one of fewer). negate: they must differ.
struct BytesTest {
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
  bool negate = false;
};

// UTF-16LE text in units code units at offset, ending before the first 0
// unit, that matches pattern as GlobMatch does, over code units, with '?'
// one character (a surrogate pair too). negate: it must not match.
struct TextTest {
  uint32_t offset = 0;
  uint32_t units = 0;
  std::u16string pattern;
  bool negate = false;
};

// Every test added must hold (an empty filter passes every record). Not
// thread-safe: one filter per reader.
class RecordFilter {
 public:
  // reportFolder holds the global dictionary; databaseFolder the segments
  // of the database whose records are filtered.
  RecordFilter(std::string reportFolder, std::string databaseFolder);
  ~RecordFilter();
  RecordFilter(const RecordFilter&) = delete;
  RecordFilter& operator=(const RecordFilter&) = delete;

  void Add(const FieldTest& test);
  void Add(const ObjectTest& test);
  void Add(const BytesTest& test);
  void Add(const TextTest& test);
  bool empty() const;

  // Whether the record (at least as long as every offset + width, which the
  // caller checks against the record size) passes. A dictionary that cannot
  // be read matches no name; *readProblems counts them.
  bool Passes(const uint8_t* record);
  // The dictionary of that id is another file now (ObjectMarks::Forget).
  void Forget(uint32_t dictionaryId);
  uint64_t readProblems() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The glob rule above, exposed for callers that match the same way.
bool GlobMatch(const std::string& pattern, const std::string& text);
// The same over UTF-16 code units (TextTest).
bool GlobMatch(const std::u16string& pattern, const char16_t* text, size_t units);

}  // namespace logvane::survey
