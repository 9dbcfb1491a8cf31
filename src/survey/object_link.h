// The link property of an object (dictionary/object_record.h: an 8-byte
// object id under key LINK_PROPERTY that stands for the object), read from
// its dictionary's data file by the readers of the inspection layer.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include "dictionary/data_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_record.h"
#include "dictionary/scramble.h"

namespace logvane::survey {

// Reads n bytes of the data file at offset into out; false when they are
// not all there.
using DataRead = std::function<bool(uint64_t offset, uint8_t* out, size_t n)>;

// The id the link names, 0 for none: no properties, no link among them, a
// value of another length than 8, or bytes the data file does not hold.
// scrambled: the data file is of the scrambled ("ODBO") form.
inline uint64_t ReadLinkProperty(uint32_t propertyCount, uint32_t propertyTable, bool scrambled, const DataRead& read) {
  if (propertyCount == 0 || propertyCount > lgv::objrec::MAX_PROPERTIES || propertyTable < lgv::data_format::MAGIC_SIZE)
    return 0;
  uint8_t table[lgv::objrec::MAX_PROPERTIES * lgv::objrec::PROPERTY_ENTRY_SIZE];
  if (!read(propertyTable, table, size_t(propertyCount) * lgv::objrec::PROPERTY_ENTRY_SIZE)) return 0;
  for (uint32_t i = 0; i < propertyCount; ++i) {
    const lgv::PropertyEntry e = lgv::PropertyEntry::Decode(table + i * lgv::objrec::PROPERTY_ENTRY_SIZE);
    if (e.key != lgv::objrec::LINK_PROPERTY) continue;
    if (lgv::ValueLength(e.valueSize) != 8 || e.valueOffset < lgv::data_format::MAGIC_SIZE) return 0;
    uint8_t value[8];
    if (!read(e.valueOffset, value, sizeof value)) return 0;
    if (scrambled) lgv::Scramble(value, sizeof value);
    return lgv::le::Load64(value);
  }
  return 0;
}

}  // namespace logvane::survey
