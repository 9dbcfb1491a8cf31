// The names the engine makes in a report folder, and the names a damaged
// file gets when it is set aside.
//
// Own names (live):
//   segments.dat                                   a database's segment list
//   %08X_events.dat, %08X_objbt.dat,
//   %08X_objid.dat, %08X_objdt.dat                 a segment's files (eight
//                                                  upper-case hex digits)
//   g_objbt.dat, g_objid.dat, g_objdt.dat          the global dictionary
// and their set-aside forms "<live>.damaged", then "<live>.damaged.<n>"
// (n from 2, decimal without leading zeros) when the earlier names are
// taken. The numbers never run out in practice: up to 4294967295, more
// copies than a folder can hold files.
//
// Kept names (ours, but never deleted, truncated or renamed by the engine):
//   record_layout.lvl, record_layout.lvl.new       a database's record layout
//                                                  (record_layout_format.h),
//                                                  written by the tools
//   limits.lvl, limits.lvl.new                     the limits the last watch
//                                                  set (limits_format.h)
//   collect_source.lvl, collect_source.lvl.new     where a collected database's
//                                                  records come from and how far
//                                                  (collect_source_format.h)
//   watch_state.lvl, watch_state.lvl.new           what the last watch says of
//                                                  its run (watch_state_format.h)
//
// What must stay true: the engine deletes, truncates or renames only names
// for which IsOwnFileName holds; everything else in a folder belongs to
// someone else. A set-aside name never matches the "*.dat" masks that
// readers list, so no reader takes a damaged file for a live one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lgv {

inline constexpr char SET_ASIDE_SUFFIX[] = ".damaged";
inline constexpr unsigned MAX_SET_ASIDE_COPIES = 0xFFFFFFFFu;
// Room for a set-aside name beyond the live name's bytes (suffix with its
// zero, "." and ten digits).
inline constexpr size_t SET_ASIDE_EXTRA_BYTES = sizeof SET_ASIDE_SUFFIX + 11;

// True for a live own name (see above), byte for byte.
bool IsLiveOwnFileName(const char* name);

// True for a live own name or a set-aside form of one.
bool IsOwnFileName(const char* name);

// True for a kept name: a file of ours that outlives every deletion of the
// database's segments (a purge keeps it). Never an own name above.
bool IsKeptFileName(const char* name);

// The segment id of a segment file's own name, live or set aside; 0 for any
// other name (segments.dat, the global files, a foreign name).
uint32_t SegmentIdOfOwnName(const char* name);

// The kind of a segment file's own name, live or set aside, as one bit:
// SEGMENT_KIND_EVENTS, _OBJBT, _OBJID or _OBJDT; 0 for any other name.
inline constexpr unsigned SEGMENT_KIND_EVENTS = 1;
inline constexpr unsigned SEGMENT_KIND_OBJBT = 2;
inline constexpr unsigned SEGMENT_KIND_OBJID = 4;
inline constexpr unsigned SEGMENT_KIND_OBJDT = 8;
inline constexpr unsigned SEGMENT_KINDS_ALL = 15;
unsigned SegmentFileKindOfOwnName(const char* name);

// The copy number of a set-aside own name: 1 for "<live>.damaged", n for
// "<live>.damaged.<n>"; 0 for a live own name and for any other name.
unsigned SetAsideCopyOfOwnName(const char* name);

// Copy n of a set-aside name: n 1 is "<name>.damaged", n >= 2
// "<name>.damaged.<n>". False when out (room bytes) is too small.
bool SetAsideName(const char* name, unsigned n, char* out, size_t room);

// Renames the file name of the folder open as dirfd to its first free
// set-aside name; an existing file is never replaced (each taken number
// costs one refused rename). Only own live names are renamed (EINVAL
// otherwise). 0 with *copy (when given) set to the copy number used, or the
// errno (EEXIST when every number is taken).
int SetAsideAt(int dirfd, const char* name, unsigned* copy);

}  // namespace lgv
