// Writing and reading the serialized form of structure objects (the bytes
// are in tessel/struct_format.h). The root object's SerializeStruct and
// DeserializeStruct count the host call and then come here.
#pragma once

#include <cstdint>

#include "tessel/tessel.h"

namespace tessel::host {

// See iRoot::SerializeStruct. Works on any object whose IID_STRUCT face is
// of a registered type with that type's fields size.
tResult SerializeStructObject(iObj* source, void* buffer, uint32_t size, int32_t fields, uint32_t version,
                              uint32_t* needed);
// See iRoot::DeserializeStruct. Never reads at or past buffer + size, and
// changes target only once the whole buffer has been checked and every
// block it needs has been allocated (from target's allocator).
tResult DeserializeStructObject(iObj* target, const void* buffer, uint32_t size);

}  // namespace tessel::host
