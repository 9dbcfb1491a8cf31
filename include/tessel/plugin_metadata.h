// The metadata resource of a plug-in file: what a host reads from the file,
// without loading it, to know that it is a plug-in it can load.
//
// It is an ELF note in its own allocated section, so it also lies in a
// PT_NOTE segment (which stripping keeps): owner "Tessel", note type 10
// (resource type 10), and a descriptor of little-endian 32-bit words:
//
//   0   8  "Tessel\0\0"
//   8   8  "metadata"
//   16  4  format version (METADATA_VERSION)
//   20  4  resource id (1)
//   24  4  plug-in id
//   28  4  interface count
//   32  ...each interface: its id, its property count, then each property:
//          its id, its value's size in bytes, the value zero-padded to 4 bytes
//
// docs/plugin-metadata.md shows the bytes of Logvane's. Both the plug-in
// (which writes it) and our host layer (which reads it) use these values;
// none of them may change, since plug-in files carry them.
#pragma once

#include <cstdint>

namespace tessel::metadata {

inline constexpr char NOTE_SECTION[] = ".note.tessel.metadata";
inline constexpr char NOTE_OWNER[] = "Tessel";  // with its zero: the note's name size is 7
inline constexpr uint32_t NOTE_OWNER_SIZE = 7;
inline constexpr uint32_t NOTE_TYPE = 10;  // resource type 10
inline constexpr uint32_t RESOURCE_ID = 1;
inline constexpr char MAGIC[16] = {'T', 'e', 's', 's', 'e', 'l', 0, 0, 'm', 'e', 't', 'a', 'd', 'a', 't', 'a'};
inline constexpr uint32_t METADATA_VERSION = 1;

// Offsets in the descriptor.
inline constexpr uint32_t OFFSET_VERSION = 16;
inline constexpr uint32_t OFFSET_RESOURCE_ID = 20;
inline constexpr uint32_t OFFSET_PLUGIN_ID = 24;
inline constexpr uint32_t OFFSET_INTERFACE_COUNT = 28;
inline constexpr uint32_t OFFSET_INTERFACES = 32;

// A reader's bounds: a descriptor or a value past these is damage.
inline constexpr uint32_t MAX_DESCRIPTOR_SIZE = 64 * 1024;

}  // namespace tessel::metadata
