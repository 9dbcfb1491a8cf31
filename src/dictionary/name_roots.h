// Recognisers of the roots a path may start with. Each takes UTF-16 units
// and a unit count and returns the root's length in units, 0 for none.
#pragma once

#include <cstdint>

namespace lgv {

// Registry hives: a predefined root handle 0x80000000..0x80000006 given as
// a 2-unit name, "HKLM", "HKCR", "HKCU", or one of the seven "HKEY_" names
// (case-sensitive; the next unit need not be a separator).
uint32_t HiveRootLength(const char16_t* name, uint32_t units);
// \\?\Volume{<36 units>}\ (or \?? form), 49 units; "Volume" in any case.
uint32_t VolumeRootLength(const char16_t* name, uint32_t units);
// \\server or UNC\server: up to the first 0, backslash or slash after the
// leading part, or the end.
uint32_t UncRootLength(const char16_t* name, uint32_t units);
// Units 1..3 of a long-path prefix: \\?\ or \??\ (unit 0, a backslash, is the
// caller's to check).
bool HasLongPathPrefix(const char16_t* name, uint32_t units);

}  // namespace lgv
