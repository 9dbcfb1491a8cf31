// Exit status of the command line.
#pragma once

namespace lgvcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // an operation failed
inline constexpr int kExitUsage = 2;    // the command line itself is wrong
// Ended early by Ctrl-C or SIGTERM (128 + SIGINT, as shells report it); a
// follow, which runs until it is stopped, ends with kExitOk instead.
inline constexpr int kExitInterrupted = 130;

}  // namespace lgvcli
