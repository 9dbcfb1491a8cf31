// The engine's one way to the host.
//
// Every call the engine makes into the host framework goes through these
// functions or through host objects handed out by them: the root object kept
// at load, and the import-table functions resolved at load (atomics, folder
// creation) or on first use (tracer, text functions). Tests inject faults on
// the host side of these calls.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "base/result.h"
#include "tessel/tessel.h"

namespace lgv::host {

// The host root object; null before load and after unload.
tessel::iRoot* Root();
tessel::iObj* RootObj();

// Load-time binding (the plug-in entry calls these).
[[nodiscard]] tResult Bind(tessel::iRoot* root);
void Unbind();

int32_t AtomicIncrement(volatile int32_t* value);
int32_t AtomicDecrement(volatile int32_t* value);
[[nodiscard]] tResult CreateFolder(tessel::iObj* stringObject);

// printf-like trace line through the host tracer (see tessel::tTraceFn for the
// formats). Without a root object or tracer: LGV_E_UNEXPECTED.
tResult Trace(tessel::iObj* obj, uint32_t level, const char* format, ...);
// Whether a line of this level may reach the host's tracer: false only when
// the host's trace level word says it would drop it. Lets a caller skip the
// work of gathering what a line would say.
bool TraceWanted(uint32_t level);

[[nodiscard]] tResult ConvertText(const void* src, uint32_t srcBytes, int32_t srcCp, void* dst, uint32_t dstBytes,
                                  int32_t dstCp, uint32_t* needed);
const char16_t* FindSeparator(const char16_t* text, uint32_t units, bool last);
[[nodiscard]] tResult CompareText(const void* a, const void* b, int32_t codePage, uint32_t flags);

// Host objects: a string object under parent holding text (UTF-16 units);
// closes nothing on failure. Read a string object's whole text back.
[[nodiscard]] tResult NewString(tessel::iObj* parent, const char16_t* text, uint32_t units, uint32_t flags,
                                tessel::iObj** out);
inline tessel::iString* StringFace(tessel::iObj* o) {
  return static_cast<tessel::iString*>(o->QueryFace(tessel::IID_STRING));
}
inline tessel::iFile* FileFace(tessel::iObj* o) { return static_cast<tessel::iFile*>(o->QueryFace(tessel::IID_FILE)); }

// Structure objects (tessel.h). The face of a structure object, or null for
// null and for any other object; the type test is StructFace(o) != null &&
// StructFace(o)->IsType(id). Neither is a counted host call.
inline tessel::iStruct* StructFace(tessel::iObj* o) {
  return o != nullptr ? static_cast<tessel::iStruct*>(o->QueryFace(tessel::IID_STRUCT)) : nullptr;
}
inline bool IsStructType(tessel::iObj* o, uint32_t typeId) {
  tessel::iStruct* face = StructFace(o);
  return face != nullptr && face->IsType(typeId);
}
// The arrays of a cObjectChain (tessel::STRUCT_OBJECT_CHAIN); null when o is
// not one.
inline tessel::ObjectChainFields* ObjectChainOf(tessel::iObj* o) {
  tessel::iStruct* face = StructFace(o);
  if (face == nullptr || !face->IsType(tessel::STRUCT_OBJECT_CHAIN)) return nullptr;
  return static_cast<tessel::ObjectChainFields*>(face->Fields());
}
// Appends a 64-bit value to an array of the structure object owner, growing
// a full array to 2 x count + 2 elements; on failure the value is not
// appended and the array is as it was.
[[nodiscard]] inline tResult AppendToArray(tessel::iObj* owner, tessel::HostArray* array, uint64_t value) {
  return tessel::HostArrayAppend64(owner, array, value);
}
// Frees an array of the structure object owner and leaves it empty.
void FreeArray(tessel::iObj* owner, tessel::HostArray* array);

// The root's serialization of a structure object (iRoot::SerializeStruct):
// with fields tessel::SERIALIZE_ALL_FIELDS and version
// tessel::STRUCT_FORMAT_VERSION; needed = bytes written, or the size
// required with LGV_E_BUFFER_TOO_SMALL. Without a root: LGV_E_NOT_INITIALIZED.
[[nodiscard]] tResult SerializeStruct(tessel::iObj* source, void* buffer, uint32_t size, int32_t fields,
                                      uint32_t version, uint32_t* needed);
// iRoot::DeserializeStruct: size is what may be read (a buffer's capacity
// will do: the data carries its own length). Target is unchanged on failure.
[[nodiscard]] tResult DeserializeStruct(tessel::iObj* target, const void* buffer, uint32_t size);

}  // namespace lgv::host
