// The functions a plug-in resolves through its import table or one by one
// (component, id as declared in tessel/tessel.h).
#pragma once

#include <cstdint>

namespace tessel::host {

// The function's address, or null when this host has none of that id.
void* FindImport(uint32_t component, uint32_t function);

}  // namespace tessel::host
