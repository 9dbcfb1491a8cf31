#include "report/category_field.h"

#include <string_view>

#include "watch/watch_record.h"

namespace lgvcli::report {
namespace {

uint64_t Little(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  for (uint32_t k = n; k-- > 0;) v = v << 8 | p[k];
  return v;
}

bool IsInteger(const LayoutField& f) {
  return f.type == LayoutField::Type::kUnsigned || f.type == LayoutField::Type::kSigned;
}

}  // namespace

CategoryField::CategoryField(const RecordLayout& layout, uint32_t recordSize) {
  for (const LayoutField& f : layout.fields) {
    if (f.name == "kind" && IsInteger(f) && f.length <= 4) {
      field_ = &f;
      break;
    }
  }
  // The watch record's kinds have their names in the watcher's record header.
  watchKinds_ = field_ != nullptr && recordSize == watch::kRecordSize && field_->offset == watch::kOffKind &&
                field_->length == 2;
}

uint64_t CategoryField::Value(const uint8_t* record) const { return Little(record + field_->offset, field_->length); }

std::string CategoryField::Name(uint64_t value) const {
  if (watchKinds_ && value > 0 && value < watch::kKindCount) return watch::EventKindName(uint16_t(value));
  return std::to_string(value);
}

bool CategoryField::MeansMissing(uint64_t value) const {
  const std::string name = Name(value);
  return name == "overflow" || name == "lost" || name == "gap";
}

}  // namespace lgvcli::report
