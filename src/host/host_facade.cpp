// The engine's binding to the host: the root object, the import table
// resolved at load, and the functions resolved on first use.
//
// All state is process-wide and written only by Bind/Unbind (the plug-in
// entry, which the host calls with no other call of the plug-in running) and
// by the first-use resolution, which may race between threads: every cached
// pointer is an atomic, and two threads resolving the same function store the
// same address, so the race is harmless.

#include "host/host_facade.h"

#include <atomic>
#include <cstdint>

#include "logvane/constants.h"

namespace lgv::host {
namespace {

std::atomic<tessel::iRoot*> g_root{nullptr};

// Filled by the host through ResolveImportTable. Written before the plug-in
// entry returns, read afterwards only.
void* g_atomicIncrement = nullptr;
void* g_atomicDecrement = nullptr;
void* g_createFolder = nullptr;

// Resolved on first use; cleared by Unbind.
std::atomic<void*> g_trace{nullptr};
// The host's trace level word (FN_TRACE_LEVEL), resolved with the tracer;
// kNoTraceLevel when the host does not export one, so that every line is
// then passed to the host, which decides.
std::atomic<tessel::tTraceLevelWord> g_traceLevel{nullptr};
const std::atomic<uint32_t> kNoTraceLevel{UINT32_MAX};
std::atomic<void*> g_convertText{nullptr};
std::atomic<void*> g_findSeparator{nullptr};
std::atomic<void*> g_compareText{nullptr};

// The function (component, id) of the bound root, resolved once and cached in
// slot. Null without a root or when the host does not provide it.
void* Lazy(std::atomic<void*>& slot, uint32_t component, uint32_t function) {
  void* fn = slot.load(std::memory_order_acquire);
  if (fn != nullptr) return fn;
  tessel::iRoot* root = g_root.load(std::memory_order_acquire);
  if (root == nullptr) return nullptr;
  void* resolved = nullptr;
  if (root->ResolveFunction(component, function, &resolved) < 0 || resolved == nullptr) return nullptr;
  slot.store(resolved, std::memory_order_release);
  return resolved;
}

// The bound root's trace level word; null without a root.
tessel::tTraceLevelWord TraceLevelWord() {
  tessel::tTraceLevelWord word = g_traceLevel.load(std::memory_order_acquire);
  if (word != nullptr) return word;
  tessel::iRoot* root = g_root.load(std::memory_order_acquire);
  if (root == nullptr) return nullptr;
  void* resolved = nullptr;
  if (root->ResolveFunction(tessel::COMPONENT_TRACE, tessel::FN_TRACE_LEVEL, &resolved) < 0 || resolved == nullptr)
    word = &kNoTraceLevel;
  else word = static_cast<tessel::tTraceLevelWord>(resolved);
  g_traceLevel.store(word, std::memory_order_release);
  return word;
}

}  // namespace

tessel::iRoot* Root() { return g_root.load(std::memory_order_acquire); }

tessel::iObj* RootObj() {
  tessel::iRoot* root = Root();
  return root != nullptr ? root->Obj() : nullptr;
}

tResult Bind(tessel::iRoot* root) {
  if (root == nullptr) return LGV_E_INVALID_ARG;
  // The root is kept before the table is resolved, so that a failure to
  // resolve can still be traced through it.
  g_root.store(root, std::memory_order_release);
  void* inc = nullptr;
  void* dec = nullptr;
  void* folder = nullptr;
  tessel::ImportEntry entries[] = {
      {&inc, tessel::COMPONENT_SYSTEM, tessel::FN_ATOMIC_INCREMENT},
      {&dec, tessel::COMPONENT_SYSTEM, tessel::FN_ATOMIC_DECREMENT},
      {&folder, tessel::COMPONENT_SYSTEM, tessel::FN_CREATE_FOLDER},
  };
  tResult r = root->ResolveImportTable(LOGVANE_PLUGIN_ID, entries, sizeof entries / sizeof entries[0]);
  if (r < 0) return r;
  if (inc == nullptr || dec == nullptr || folder == nullptr) return LGV_E_NOT_FOUND;
  g_atomicIncrement = inc;
  g_atomicDecrement = dec;
  g_createFolder = folder;
  return LGV_OK;
}

void Unbind() {
  g_root.store(nullptr, std::memory_order_release);
  g_atomicIncrement = nullptr;
  g_atomicDecrement = nullptr;
  g_createFolder = nullptr;
  g_trace.store(nullptr, std::memory_order_release);
  g_traceLevel.store(nullptr, std::memory_order_release);
  g_convertText.store(nullptr, std::memory_order_release);
  g_findSeparator.store(nullptr, std::memory_order_release);
  g_compareText.store(nullptr, std::memory_order_release);
}

// Reference counts must stay correct even when a count is touched before the
// table is bound (a static object torn down after unload): then the counter
// is changed in place with the same atomic semantics.
int32_t AtomicIncrement(volatile int32_t* value) {
  if (g_atomicIncrement != nullptr) return reinterpret_cast<tessel::tAtomicFn>(g_atomicIncrement)(value);
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

int32_t AtomicDecrement(volatile int32_t* value) {
  if (g_atomicDecrement != nullptr) return reinterpret_cast<tessel::tAtomicFn>(g_atomicDecrement)(value);
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

tResult CreateFolder(tessel::iObj* stringObject) {
  if (stringObject == nullptr) return LGV_E_INVALID_ARG;
  if (g_createFolder == nullptr) return LGV_E_NOT_INITIALIZED;
  return reinterpret_cast<tessel::tCreateFolderFn>(g_createFolder)(stringObject);
}

tResult Trace(tessel::iObj* obj, uint32_t level, const char* format, ...) {
  if (format == nullptr) return LGV_E_INVALID_ARG;
  // Every service call traces at level 600, usually above the level: the
  // host would drop the line, so it is dropped here without crossing over.
  tessel::tTraceLevelWord word = TraceLevelWord();
  if (word != nullptr && level > word->load(std::memory_order_relaxed)) return LGV_OK;
  void* fn = Lazy(g_trace, tessel::COMPONENT_TRACE, tessel::FN_TRACE);
  if (fn == nullptr) return LGV_E_UNEXPECTED;
  va_list args;
  va_start(args, format);
  tResult r = reinterpret_cast<tessel::tTraceFn>(fn)(obj, level, format, args);
  va_end(args);
  return r;
}

bool TraceWanted(uint32_t level) {
  tessel::tTraceLevelWord word = TraceLevelWord();
  return word == nullptr || level <= word->load(std::memory_order_relaxed);
}

tResult ConvertText(const void* src, uint32_t srcBytes, int32_t srcCp, void* dst, uint32_t dstBytes, int32_t dstCp,
                    uint32_t* needed) {
  void* fn = Lazy(g_convertText, tessel::COMPONENT_TEXT, tessel::FN_CONVERT_TEXT);
  if (fn == nullptr) return LGV_E_NOT_INITIALIZED;
  return reinterpret_cast<tessel::tConvertTextFn>(fn)(src, srcBytes, srcCp, dst, dstBytes, dstCp, needed);
}

const char16_t* FindSeparator(const char16_t* text, uint32_t units, bool last) {
  void* fn = Lazy(g_findSeparator, tessel::COMPONENT_TEXT, tessel::FN_FIND_SEPARATOR);
  if (fn == nullptr) return nullptr;
  return reinterpret_cast<tessel::tFindSeparatorFn>(fn)(text, units, last ? 1u : 0u);
}

tResult CompareText(const void* a, const void* b, int32_t codePage, uint32_t flags) {
  void* fn = Lazy(g_compareText, tessel::COMPONENT_TEXT, tessel::FN_COMPARE_TEXT);
  if (fn == nullptr) return LGV_E_NOT_INITIALIZED;
  return reinterpret_cast<tessel::tCompareTextFn>(fn)(a, b, codePage, flags);
}

tResult NewString(tessel::iObj* parent, const char16_t* text, uint32_t units, uint32_t flags, tessel::iObj** out) {
  if (out == nullptr || (text == nullptr && units != 0)) return LGV_E_INVALID_ARG;
  if (parent == nullptr) parent = RootObj();
  if (parent == nullptr) return LGV_E_NOT_INITIALIZED;
  tessel::iObj* obj = nullptr;
  tResult r = parent->CreateChild(tessel::IID_STRING, tessel::PID_HOST, &obj);
  if (r < 0) return r;
  if (obj == nullptr) return LGV_E_UNEXPECTED;
  tessel::iString* face = StringFace(obj);
  if (face == nullptr) {
    (void)obj->Close();
    return LGV_E_NO_INTERFACE;
  }
  // A half-made string object is ours, not the caller's: close it here.
  r = face->SetText(text != nullptr ? text : u"", units * 2u, tessel::CP_UTF16, flags);
  if (r < 0) {
    (void)obj->Close();
    return r;
  }
  *out = obj;
  return LGV_OK;
}

void FreeArray(tessel::iObj* owner, tessel::HostArray* array) {
  if (owner == nullptr || array == nullptr) return;
  if (array->elements != nullptr) (void)owner->Free(array->elements);
  *array = tessel::HostArray{nullptr, 0, 0};
}

tResult SerializeStruct(tessel::iObj* source, void* buffer, uint32_t size, int32_t fields, uint32_t version,
                        uint32_t* needed) {
  if (needed != nullptr) *needed = 0;
  tessel::iRoot* root = Root();
  if (root == nullptr) return LGV_E_NOT_INITIALIZED;
  return root->SerializeStruct(source, buffer, size, fields, version, needed);
}

tResult DeserializeStruct(tessel::iObj* target, const void* buffer, uint32_t size) {
  tessel::iRoot* root = Root();
  if (root == nullptr) return LGV_E_NOT_INITIALIZED;
  return root->DeserializeStruct(target, buffer, size);
}

}  // namespace lgv::host
