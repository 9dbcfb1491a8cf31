// Names of dynamic databases, which become folder names in the report folder.
#pragma once

#include <cstdint>

namespace lgv {

// The longest name, in UTF-8 bytes (a folder name on common file systems).
inline constexpr uint32_t MAX_DATABASE_NAME_UTF8 = 255;

// True when name can be a dynamic database's folder: not empty, not "." or
// "..", no '/' or '\', no control character (U+0000..U+001F, U+007F..U+009F),
// at most 255 bytes in UTF-8, and not a fixed database's folder name (two
// hexadecimal digits 00..2F in either case: two databases in one folder
// would corrupt each other's files), and not "all", which the tools read as
// every database of the folder.
bool IsValidDatabaseName(const char16_t* name);

}  // namespace lgv
