// The record `logvane watch` stores for each file event: 56 bytes, little
// endian, fixed offsets. docs/watch-record.md is its page; a reader decodes
// with these offsets and nothing else, so they never move.
#pragma once

#include <cstdint>

namespace lgvcli::watch {

inline constexpr uint32_t kRecordSize = 56;

inline constexpr uint32_t kOffTime = 0;          // u64 Windows file time (100 ns since 1601, UTC)
inline constexpr uint32_t kOffKind = 8;          // u16 EventKind
inline constexpr uint32_t kOffFlags = 10;        // u16 kFlag*
inline constexpr uint32_t kOffPid = 12;          // u32 acting process, 0 when not known
inline constexpr uint32_t kOffUid = 16;          // u32 acting user, kUnknownUid when not known
inline constexpr uint32_t kOffReserved = 20;     // u32 zero, but in a lost record:
inline constexpr uint32_t kOffLostSeconds = 20;  // u32 a lost record's seconds of failed stores
inline constexpr uint32_t kOffObject = 24;       // u64 object id of the file or folder, 0 for an overflow
inline constexpr uint32_t kOffProgram = 32;      // u64 object id of the program, 0 when not known
inline constexpr uint32_t kOffOther = 40;        // u64 object id of the other name of a move, 0 when not known
inline constexpr uint32_t kOffSize = 48;         // u64 size in bytes, kUnknownSize when not known

inline constexpr uint32_t kUnknownUid = 0xFFFFFFFFu;
inline constexpr uint64_t kUnknownSize = ~uint64_t(0);

inline constexpr uint16_t kFlagFolder = 1;   // the object is a folder
inline constexpr uint16_t kFlagScanned = 2;  // found by the scan of a new folder, not reported by the kernel
// The folder of the name no longer resolved and was not known: the object is
// the bare name, without its folder.
inline constexpr uint16_t kFlagFolderUnknown = 4;

enum class EventKind : uint16_t {
  kCreate = 1,
  kDelete = 2,
  kMoveFrom = 3,
  kMoveTo = 4,
  kModify = 5,
  kCloseWrite = 6,
  kAttrib = 7,
  kExec = 8,
  kOverflow = 9,  // the kernel dropped events; the object is 0
  // Stores failed for a while: size holds the events not stored, the u32 at
  // kOffLostSeconds how long; the object is 0.
  kLost = 10,
};
inline constexpr uint16_t kKindCount = 11;  // kinds are 1..10

const char* EventKindName(uint16_t kind);

}  // namespace lgvcli::watch
