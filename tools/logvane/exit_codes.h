// Exit status of the command line.
#pragma once

namespace lgvcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // an operation failed
inline constexpr int kExitUsage = 2;    // the command line itself is wrong

}  // namespace lgvcli
