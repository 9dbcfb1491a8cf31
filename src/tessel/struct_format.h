// The serialized form of a structure object (iRoot::SerializeStruct and
// DeserializeStruct), shared by the writer and the reader. The engine stores
// these bytes as object property values in users' report folders: none of
// these values may ever change. docs/host-structures.md shows the bytes.
//
// All integers little-endian, no padding anywhere:
//   header (20 bytes): magic "TSST", version, type id, field mask, total length
//   then, for each field whose mask bit is set, in field order:
//     kind (1 byte), then the payload of the kind:
//       FIELD_U32      4 bytes
//       FIELD_U64      8 bytes
//       FIELD_BYTES    u32 length n, n bytes
//       FIELD_ARRAY64  u32 count n, n x 8 bytes
// The total length counts the header and every field entry; a reader is
// handed buffers longer than the data (the engine passes a buffer's whole
// capacity) and must stop there.
#pragma once

#include <cstdint>

namespace tessel::host::structfmt {

inline constexpr uint8_t MAGIC[4] = {'T', 'S', 'S', 'T'};
inline constexpr uint32_t VERSION = 3;

inline constexpr uint32_t OFFSET_MAGIC = 0;
inline constexpr uint32_t OFFSET_VERSION = 4;
inline constexpr uint32_t OFFSET_TYPE = 8;
inline constexpr uint32_t OFFSET_MASK = 12;
inline constexpr uint32_t OFFSET_TOTAL = 16;
inline constexpr uint32_t HEADER_SIZE = 20;

enum FieldKind : uint8_t {
  FIELD_U32 = 1,
  FIELD_U64 = 2,
  FIELD_BYTES = 3,    // a HostArray of bytes
  FIELD_ARRAY64 = 4,  // a HostArray of 64-bit values
};

// Bytes of an entry before its variable part: the kind, and for the two
// array kinds the u32 length or count.
inline constexpr uint32_t KIND_SIZE = 1;
inline constexpr uint32_t LENGTH_SIZE = 4;

// A type has at most this many fields: one mask bit each.
inline constexpr uint32_t MAX_FIELDS = 32;

}  // namespace tessel::host::structfmt
