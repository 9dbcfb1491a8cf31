// Object types and the flags that steer how a name is hashed, split and
// stored.
//
// Type numbers and the flags' low byte are stored in every object record
// (Type, NameFlags); neither may ever change.
#pragma once

#include <cstdint>

namespace lgv::objtype {

inline constexpr uint8_t FILE = 1;  // last component of a file-system path
inline constexpr uint8_t FOLDER = 2;
inline constexpr uint8_t REGISTRY_KEY = 3;
inline constexpr uint8_t REGISTRY_VALUE = 4;  // an entry under a key
inline constexpr uint8_t DRIVE_ROOT = 20;     // a letter and a colon
inline constexpr uint8_t VOLUME_ROOT = 22;    // \\?\Volume{...}\ (49 units)
inline constexpr uint8_t HIVE_ROOT = 24;
inline constexpr uint8_t UNC_ROOT = 27;

// Effective flags.
inline constexpr uint32_t STORE_NAME_UTF8 = 0x1;       // UTF-8 when shorter than UTF-16
inline constexpr uint32_t FOLD_CASE = 0x100;           // upper-case the name for its hash
inline constexpr uint32_t SPLIT_PATH = 0x200 | 0x400;  // either bit: root and components
inline constexpr uint32_t FOLLOW_LINK_TO_FOLDER_OR_KEY = 0x800;
inline constexpr uint32_t FOLLOW_LINK_TO_VOLUME = 0x1000;

constexpr uint32_t DefaultFlags(uint32_t type) {
  switch (type) {
    case FILE:
    case FOLDER: return 0x1B01;
    case REGISTRY_KEY: return 0x301;
    case REGISTRY_VALUE:
    case 21:
    case VOLUME_ROOT:
    case UNC_ROOT:
    case 32: return 0x101;
    case DRIVE_ROOT: return 0x1901;
    default: return 0;  // hive roots and caller-defined types
  }
}

// The type of a component that is followed by a separator.
constexpr uint32_t ParentType(uint32_t type) {
  return type == FILE ? FOLDER : type == REGISTRY_VALUE ? REGISTRY_KEY : type;
}

// Adjustment 0 keeps the default; otherwise its low half is set and its high
// half cleared.
constexpr uint32_t EffectiveFlags(uint32_t type, uint32_t adjustment) {
  if (adjustment == 0) return DefaultFlags(type);
  return (DefaultFlags(type) | (adjustment & 0xFFFF)) & ~(adjustment >> 16);
}

}  // namespace lgv::objtype
