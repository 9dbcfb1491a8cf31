/*
 * Chooses the field a report groups its records by and turns its raw values into words. The
 * constructor keeps a pointer into the layout's fields, so the layout must outlive this object
 * unchanged. Name and MeansMissing may be called only when field() is not null.
 */
#include "report/category_field.h"

#include "watch/watch_record.h"

namespace lgvcli::report {

CategoryField::CategoryField(const RecordLayout& layout, uint32_t recordSize) {
  for (const LayoutField& f : layout.fields) {
    if (f.IsInteger() && !f.values.empty()) {
      field_ = &f;
      break;
    }
  }
  if (field_ == nullptr) {
    const LayoutField* kind = layout.Field("kind");
    if (kind == nullptr || !kind->IsInteger() || kind->length > 4) return;
    field_ = kind;
  }
  watchKinds_ = recordSize == watch::kRecordSize && field_->offset == watch::kOffKind && field_->length == 2 &&
                field_->type == LayoutField::Type::kUnsigned;
}

std::string CategoryField::Name(uint64_t value) const {
  if (field_->WordOf(value) != nullptr) return IntegerText(*field_, value);
  // A kind the layout has no word for (a layout written before the kind
  // was): the watcher's own word.
  if (watchKinds_ && value > 0 && value < watch::kKindCount) return watch::EventKindName(uint16_t(value));
  return IntegerText(*field_, value);
}

bool CategoryField::MeansMissing(uint64_t value) const {
  // Goes by the word, not the number, so a layout that names any value "lost" is covered too.
  const std::string name = Name(value);
  return name == "overflow" || name == "lost" || name == "gap";
}

std::string IntegerText(const LayoutField& f, uint64_t raw) {
  // The word comes first: a none value that also has a word shows as the word.
  if (const std::string* word = f.WordOf(raw)) return *word;
  if (f.hasNone && raw == f.none) return "none";
  return f.type == LayoutField::Type::kSigned ? std::to_string(int64_t(raw)) : std::to_string(raw);
}

}  // namespace lgvcli::report
