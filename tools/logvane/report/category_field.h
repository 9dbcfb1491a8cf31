// The field a report counts records by, and the words for its values.
//
// It is the layout's first integer field with named values (a watch
// database's kind: docs/watch-record.md). A layout without named values is
// counted by an integer field called "kind" when it has one. The watch
// record's kinds have the watcher's words where the layout has none (a
// layout written before named values, or before a kind, existed); other
// values show as numbers.
#pragma once

#include <cstdint>
#include <string>

#include "record_layout.h"

namespace lgvcli::report {

class CategoryField {
 public:
  // Null field: records are not counted by any field.
  CategoryField(const RecordLayout& layout, uint32_t recordSize);
  const LayoutField* field() const { return field_; }
  uint64_t Value(const uint8_t* record) const { return field_->RawValue(record); }
  std::string Name(uint64_t value) const;
  // A value whose records say that events were not stored: "overflow"
  // (the kernel's queue overflowed), "lost" (the writer could not store
  // them), "gap" (a shipped stream lost messages).
  bool MeansMissing(uint64_t value) const;

 private:
  const LayoutField* field_ = nullptr;
  bool watchKinds_ = false;
};

// An integer field's value as text: its word, "none" for its none value,
// else the number (signed fields with their sign).
std::string IntegerText(const LayoutField& f, uint64_t raw);

}  // namespace lgvcli::report
