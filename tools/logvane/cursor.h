// A cursor: the place of one record that a reader has been given, written
// as one token, e.g. "05:00000003:0000002A:01DB55F6C3A1B2C0":
//   database  two upper-case hex digits for a fixed database, or the name
//             of a dynamic one with '%', ':' and bytes outside 0x21..0x7E
//             written as %XX
//   segment   8 hex digits
//   index     8 hex digits, the record's index in its segment
//   created   16 hex digits, the segment's creation time (100-ns units
//             since 1601 UTC; 0 when the system keeps none)
// The creation time tells a segment id that a purge made again from the
// one the cursor was taken in. What stays true: a reader resumed after a
// cursor sees every record that came after it and is still kept, and none
// before it.
#pragma once

#include <cstdint>
#include <string>

#include "database.h"

namespace lgvcli {

struct Cursor {
  std::string database;  // DatabaseSpec::Label()
  uint32_t segment = 0;
  uint32_t index = 0;
  uint64_t created = 0;
};

std::string FormatCursor(const Cursor& c);
[[nodiscard]] bool ParseCursor(const std::string& text, Cursor* out);

// Reads the cursor file (its first line). *exists false when there is no
// file. False with *error when it is there but unreadable or not a cursor.
[[nodiscard]] bool ReadCursorFile(const std::string& path, Cursor* out, bool* exists, std::string* error);

// Whether a cursor file can be written where it is named: its folder is
// there, is a folder, and may be written. Asked before anything is printed
// or shipped, so that at-least-once does not break at the first batch.
// False with *error ("cursor file F: its folder D does not exist").
[[nodiscard]] bool CheckCursorFolder(const std::string& path, std::string* error);

// Replaces the cursor file as a whole: a new file beside it, written and
// synced, renamed over it. A reader killed at any moment leaves the old
// cursor or the new one, never a torn one. False with *error.
[[nodiscard]] bool WriteCursorFile(const std::string& path, const Cursor& c, std::string* error);

}  // namespace lgvcli
