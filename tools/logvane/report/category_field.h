// The field a report counts records by, and the words for its values.
//
// It is the layout's first field with named values. A watch database's
// layout (docs/watch-record.md) names its kinds; a layout whose values have
// no names is counted by a field called "kind" when it has one, its values
// shown as numbers.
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
  uint64_t Value(const uint8_t* record) const;
  std::string Name(uint64_t value) const;
  // A value whose records say that events were not stored: "overflow"
  // (the kernel's queue overflowed), "lost" (the writer could not store
  // them), "gap" (a shipped stream lost messages).
  bool MeansMissing(uint64_t value) const;

 private:
  const LayoutField* field_ = nullptr;
  bool watchKinds_ = false;
};

}  // namespace lgvcli::report
