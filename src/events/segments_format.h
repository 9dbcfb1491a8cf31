// Bytes of segments.dat and the names of a database's files
// (docs/segments.md). Shared by reader and writer; these values are on disk
// and must never change.
//
// segments.dat is exactly one 12-byte header, little-endian, nothing after it:
//   offset 0  u32 magic             "SDBH"
//   offset 4  u32 first segment id  oldest kept segment; 0 in a fresh header
//   offset 8  u32 record size       bytes per event record
// The header is serialised field by field, never by copying the struct, so
// the bytes are the same on every host.
#pragma once

#include <cstdint>

#include "logvane/constants.h"

namespace lgv::segments_format {

inline constexpr uint32_t MAGIC = 0x48424453;  // "SDBH" read as little-endian u32
inline constexpr uint32_t SIZE = 12;
inline constexpr uint32_t OFFSET_MAGIC = 0;
inline constexpr uint32_t OFFSET_FIRST_SEGMENT_ID = 4;
inline constexpr uint32_t OFFSET_RECORD_SIZE = 8;

// File names inside a database folder. The segment files carry the prefix
// "%08X_" of their segment id, which the storage helper adds.
inline constexpr char16_t SEGMENTS_FILE[] = u"segments.dat";
inline constexpr char16_t EVENTS_FILE[] = u"events.dat";
inline constexpr char16_t INDEX_FILE[] = u"objbt.dat";
inline constexpr char16_t RECORDS_FILE[] = u"objid.dat";
inline constexpr char16_t DATA_FILE[] = u"objdt.dat";
inline constexpr char16_t ALL_FILES_MASK[] = u"*.*";
inline constexpr char16_t DAT_FILES_MASK[] = u"*.dat";

// Segment ids travel in the low 24 bits of an event identifier's high word;
// no segment is ever made with an id above this.
inline constexpr uint32_t MAX_SEGMENT_ID = 0x00FFFFFF;

// The largest event record a database may have: 16 MiB. A GetEvents buffer
// of one record still fits its 32-bit size many times over, and a header
// naming more is damage, never a size to allocate.
inline constexpr uint32_t MAX_RECORD_SIZE = logvane::MAX_RECORD_SIZE;
static_assert(MAX_RECORD_SIZE == 0x01000000, "a stored limit: never changes");

struct Header {
  uint32_t magic;
  uint32_t firstSegmentId;  // 0 in a header just written fresh
  uint32_t recordSize;
};

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Encode(const Header& h, uint8_t (&out)[SIZE]) {
  PutU32(out + OFFSET_MAGIC, h.magic);
  PutU32(out + OFFSET_FIRST_SEGMENT_ID, h.firstSegmentId);
  PutU32(out + OFFSET_RECORD_SIZE, h.recordSize);
}

inline Header Decode(const uint8_t (&in)[SIZE]) {
  return Header{GetU32(in + OFFSET_MAGIC), GetU32(in + OFFSET_FIRST_SEGMENT_ID), GetU32(in + OFFSET_RECORD_SIZE)};
}

}  // namespace lgv::segments_format
