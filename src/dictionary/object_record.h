// The 29-byte object record of objid.dat and the 12-byte property entry of
// the data file (docs/dictionary-records.md).
//
// Shared by every reader and writer of these records. Sizes, offsets and the
// ValueSize packing are on disk in every existing dictionary and must never
// change.
#pragma once

#include <cstdint>

#include "dictionary/little_endian.h"

namespace lgv {

namespace objrec {
inline constexpr uint32_t RECORD_SIZE = 29;
inline constexpr uint32_t OFFSET_NAME_HASH = 0;
inline constexpr uint32_t OFFSET_PARENT_ID = 8;
inline constexpr uint32_t OFFSET_NAME_OFFSET = 16;
inline constexpr uint32_t OFFSET_NAME_LENGTH = 20;
inline constexpr uint32_t OFFSET_NAME_FLAGS = 22;
inline constexpr uint32_t OFFSET_TYPE = 23;
inline constexpr uint32_t OFFSET_PROPERTY_TABLE = 24;
inline constexpr uint32_t OFFSET_PROPERTY_COUNT = 28;

inline constexpr uint8_t NAME_FLAG_UTF8 = 0x01;  // bit 0 of NameFlags: name stored as UTF-8
inline constexpr uint32_t MAX_NAME_LENGTH = 65535;
// Record numbers stay below 2^31 (tree slots); creation stops above this count.
inline constexpr uint64_t MAX_RECORDS = 0x7FFFFF0;

inline constexpr uint32_t PROPERTY_ENTRY_SIZE = 12;
inline constexpr uint32_t OFFSET_PROPERTY_KEY = 0;
inline constexpr uint32_t OFFSET_VALUE_OFFSET = 4;
inline constexpr uint32_t OFFSET_VALUE_SIZE = 8;
inline constexpr uint32_t MAX_PROPERTIES = 255;

// ValueSize: bit 31 set = packed, bits 0-14 length, bits 16-30 capacity;
// bit 31 clear = the whole value is length and capacity.
inline constexpr uint32_t VALUE_SIZE_PACKED = 0x80000000u;
inline constexpr uint32_t VALUE_SIZE_FIELD = 0x7FFF;
inline constexpr uint32_t MAX_VALUE_LENGTH = 0x7FFFFFFF;

// The link property: an 8-byte object id of the same dictionary that stands
// for the object.
inline constexpr uint32_t LINK_PROPERTY = 0xCD000001;
}  // namespace objrec

struct ObjectRecord {
  uint64_t nameHash = 0;
  uint64_t parentId = 0;
  uint32_t nameOffset = 0;
  uint16_t nameLength = 0;
  uint8_t nameFlags = 0;
  uint8_t type = 0;
  uint32_t propertyTableOffset = 0;
  uint8_t propertyCount = 0;

  void Encode(uint8_t* out) const {
    le::Store64(out + objrec::OFFSET_NAME_HASH, nameHash);
    le::Store64(out + objrec::OFFSET_PARENT_ID, parentId);
    le::Store32(out + objrec::OFFSET_NAME_OFFSET, nameOffset);
    le::Store16(out + objrec::OFFSET_NAME_LENGTH, nameLength);
    out[objrec::OFFSET_NAME_FLAGS] = nameFlags;
    out[objrec::OFFSET_TYPE] = type;
    le::Store32(out + objrec::OFFSET_PROPERTY_TABLE, propertyTableOffset);
    out[objrec::OFFSET_PROPERTY_COUNT] = propertyCount;
  }
  static ObjectRecord Decode(const uint8_t* in) {
    ObjectRecord r;
    r.nameHash = le::Load64(in + objrec::OFFSET_NAME_HASH);
    r.parentId = le::Load64(in + objrec::OFFSET_PARENT_ID);
    r.nameOffset = le::Load32(in + objrec::OFFSET_NAME_OFFSET);
    r.nameLength = le::Load16(in + objrec::OFFSET_NAME_LENGTH);
    r.nameFlags = in[objrec::OFFSET_NAME_FLAGS];
    r.type = in[objrec::OFFSET_TYPE];
    r.propertyTableOffset = le::Load32(in + objrec::OFFSET_PROPERTY_TABLE);
    r.propertyCount = in[objrec::OFFSET_PROPERTY_COUNT];
    return r;
  }
};

struct PropertyEntry {
  uint32_t key = 0;
  uint32_t valueOffset = 0;
  uint32_t valueSize = 0;

  void Encode(uint8_t* out) const {
    le::Store32(out + objrec::OFFSET_PROPERTY_KEY, key);
    le::Store32(out + objrec::OFFSET_VALUE_OFFSET, valueOffset);
    le::Store32(out + objrec::OFFSET_VALUE_SIZE, valueSize);
  }
  static PropertyEntry Decode(const uint8_t* in) {
    return {le::Load32(in + objrec::OFFSET_PROPERTY_KEY), le::Load32(in + objrec::OFFSET_VALUE_OFFSET),
            le::Load32(in + objrec::OFFSET_VALUE_SIZE)};
  }
};

constexpr uint32_t ValueLength(uint32_t valueSize) {
  return (valueSize & objrec::VALUE_SIZE_PACKED) ? (valueSize & objrec::VALUE_SIZE_FIELD) : valueSize;
}
constexpr uint32_t ValueCapacity(uint32_t valueSize) {
  return (valueSize & objrec::VALUE_SIZE_PACKED) ? ((valueSize >> 16) & objrec::VALUE_SIZE_FIELD) : valueSize;
}
// A capacity above 0x7FFF is kept modulo 0x8000 in the packed form: a later
// write then only moves the value sooner.
constexpr uint32_t PackValueSize(uint32_t length, uint32_t capacity) {
  return length <= objrec::VALUE_SIZE_FIELD
             ? objrec::VALUE_SIZE_PACKED | ((capacity & objrec::VALUE_SIZE_FIELD) << 16) | length
             : length;
}

}  // namespace lgv
