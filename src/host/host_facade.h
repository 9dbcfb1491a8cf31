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
// formats). Without a root object or tracer: 0x80000040.
tResult Trace(tessel::iObj* obj, uint32_t level, const char* format, ...);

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

}  // namespace lgv::host
