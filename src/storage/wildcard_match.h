// File-name masks: '*' matches any run of characters, also none; every other
// byte matches itself (names compare byte for byte, as the file system does).
// A mask ending in ".*" also matches names without that dot, so "*.*" and
// "00000005_*.*" select every file, with or without a dot in its name.
#pragma once

namespace lgv {

bool HasWildcard(const char* mask);
bool MatchMask(const char* mask, const char* name);

}  // namespace lgv
