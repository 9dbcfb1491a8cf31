// EXPAND_MESSAGE, which the host answers itself: "%Report%" and "%host%" in
// a string object's text are replaced by the default report folder and the
// host program's path.
#pragma once

#include <cstdint>

#include "tessel/host_context.h"
#include "tessel/tessel.h"

namespace tessel::host {

inline constexpr uint32_t EXPAND_CLASS = 0x7CF3D716;
inline constexpr uint32_t EXPAND_ID = 0x4EED86CA;

// The string expanded is obj when it is a string object, else the sender
// when that is one. Result: 1 when something was expanded, else 0.
tResult ExpandMessage(HostContext& ctx, iObj* sender, iObj* obj);

// The path of this process's executable.
std::string ExecutablePath();

}  // namespace tessel::host
