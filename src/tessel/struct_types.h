// The structure types this host knows: each type's id, the size of its
// fields and where each field lies. Serialization, the type test and the
// freeing of what fields own are all driven by these tables.
#pragma once

#include <cstdint>

#include "tessel/struct_format.h"

namespace tessel::host {

struct StructField {
  structfmt::FieldKind kind;
  uint32_t offset;  // in the type's fields
};

struct StructType {
  uint32_t id;
  uint32_t fieldsSize;
  const StructField* fields;
  uint32_t fieldCount;  // at most structfmt::MAX_FIELDS
  const char* name;

  // The mask with one bit per field of the type.
  uint32_t AllFields() const { return fieldCount >= 32 ? 0xFFFFFFFFu : (1u << fieldCount) - 1; }
};

// The registered type of id, or null.
const StructType* FindStructType(uint32_t id);

}  // namespace tessel::host
