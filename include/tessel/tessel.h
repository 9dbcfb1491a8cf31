// The component framework interface, as a plug-in sees it.
//
// A plug-in is loaded into a host process; it reaches the host only through
// the objects and functions declared here. Every call returns a result code
// (negative = failure) and never throws. Objects are reached through their
// system table (iObj); a host object of a particular interface offers its
// further operations through the face returned by iObj::QueryFace.
//
// The tables are abstract classes: the slot order is the declaration order.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessel {

using tResult = int32_t;

// Interface ids of host objects.
inline constexpr uint32_t IID_STRING = 100;  // string object
inline constexpr uint32_t IID_FILE = 10;     // file object ...
inline constexpr uint32_t PID_FILE = 3;      // ... of component 3
inline constexpr uint32_t PID_HOST = 0;      // "any provider"
inline constexpr uint32_t IID_STRUCT = 104;  // structure object; CreateChild's pid is its type id

// Code pages of text transfers.
inline constexpr int32_t CP_UTF16 = 1200;
inline constexpr int32_t CP_ANSI = -12;  // 8-bit text
// String-object SetText flag: the text is a file-system path.
inline constexpr uint32_t STR_FLAG_PATH = 0x10000;

// File object properties.
inline constexpr uint32_t PROP_FILE_NAME = 0x20900041;           // text
inline constexpr uint32_t PROP_FILE_OPEN_MODE = 0x2040004A;      // u32
inline constexpr uint32_t PROP_FILE_ACCESS_MODE = 0x2040004E;    // u32
inline constexpr uint32_t PROP_FILE_CREATION_TIME = 0x21E01005;  // u64, 10 ns units since 0001-01-01
inline constexpr uint32_t PROP_FILE_WRITE_TIME = 0x21E01006;
inline constexpr uint32_t PROP_FILE_ACCESS_TIME = 0x21E01007;
// u32, read-only: the operating system's error number (errno) behind the
// object's most recent CreateDone or iFile call, 0 when that call succeeded
// or failed for no OS reason. Hosts without it answer LGV_E_PROPERTY_NOT_FOUND "Property
// not found"; the result codes stay the same either way.
inline constexpr uint32_t PROP_FILE_LAST_ERROR = 0x20400050;
// This host's own (s32): the descriptor of an open folder. When set, the
// file is the last component of PROP_FILE_NAME inside that folder, opened
// without following a symbolic link (a link there fails with LGV_E_INVALID_TYPE);
// PROP_FILE_NAME's full text stays the file's name for messages.
inline constexpr uint32_t PROP_FILE_FOLDER_FD = 0x20400F01;

// Open-mode values: low bits 1 open existing, 3 create or open existing;
// 0x20 is added for read-only opens and 0x1000000 always (their meaning is
// the host's). Access mode: 1 read-only, 3 read-write.
inline constexpr uint32_t OPEN_EXISTING = 1;
inline constexpr uint32_t OPEN_CREATE = 3;
inline constexpr uint32_t OPEN_FLAG_NOT_WRITABLE = 0x20;
inline constexpr uint32_t OPEN_FLAG_ALWAYS = 0x1000000;
inline constexpr uint32_t ACCESS_READ = 1;
inline constexpr uint32_t ACCESS_READ_WRITE = 3;

// Host time: 10-nanosecond units since 0001-01-01.
inline constexpr uint64_t HOST_TIME_1601 = 5049112320000000000ull;  // 0x46120CE758A60000

// Root object queries.
inline constexpr uint32_t SERVICE_LOCATOR = 0x20C000E7;
// Runtime services a locator hands out.
inline constexpr uint32_t IID_RUNTIME_ALLOCATOR = 0x9CCA5603;
inline constexpr uint32_t IID_RUNTIME_TRACER = 0x6EF3329B;

class iObj;
class iObjImpl;

// The runtime's service locator, allocator and tracer (reached through
// iRoot::QueryService(SERVICE_LOCATOR)). Runtime objects (data sources) are
// allocated from the allocator and report construction failures to the tracer.
class iRuntimeAllocator {
 public:
  virtual void* Alloc(size_t size) = 0;  // null when memory runs out
  virtual void Free(void* block) = 0;

 protected:
  virtual ~iRuntimeAllocator() = default;
};
class iRuntimeTracer {
 public:
  virtual void Trace(uint32_t level, const char* text) = 0;

 protected:
  virtual ~iRuntimeTracer() = default;
};
class iServiceLocator {
 public:
  // IID_RUNTIME_ALLOCATOR -> iRuntimeAllocator*, IID_RUNTIME_TRACER -> iRuntimeTracer*.
  virtual tResult Query(uint32_t iid, void** out) = 0;

 protected:
  virtual ~iServiceLocator() = default;
};

// One entry of a plug-in's import table: the host fills in place.
struct ImportEntry {
  void** place;
  uint32_t component;
  uint32_t function;
};

// Property transfer record handed to iObjImpl::OnProperty.
struct PropTransfer {
  uint8_t* position;    // caller's buffer; advanced by the bytes moved. Null on a get: size only
  uint32_t bufferSize;  // get: bytes the buffer holds in all; set: bytes supplied
  uint32_t reserved;
  uint32_t byteCount;  // running count, each handler adds what it produced or consumed
  int32_t codePage;    // code page of string values; written on request 2
  uint32_t request;    // PropRequest
};
enum PropRequest : uint32_t { PROP_REQ_GET = 0, PROP_REQ_SET = 1, PROP_REQ_CODEPAGE = 2, PROP_REQ_NONE = 3 };

// Internal methods of an object a plug-in implements; the host calls them.
// Table order: no-op, Initialize, Close, no-op, Release, no-op, OnMessage,
// OnProperty, destructor.
class iObjImpl {
 public:
  virtual tResult Reserved0() { return 0; }
  virtual tResult Initialize() = 0;
  virtual tResult Close() = 0;
  virtual tResult Reserved3() { return 0; }
  // Destroys the object and gives its memory back; the pointer is dead after.
  virtual tResult Release() = 0;
  virtual tResult Reserved5() { return 0; }
  virtual tResult OnMessage(uint32_t msgClass, uint32_t msgId, iObj* obj, void* buffer, uint32_t size) = 0;
  virtual tResult OnProperty(uint32_t propId, PropTransfer* transfer) = 0;
  // The interface face (for example iLogvane) the object offers for iid, or null.
  virtual void* Face(uint32_t iid) = 0;

 protected:
  virtual ~iObjImpl() = default;
};

// The per-object system table: every object the host knows, its own and the
// plug-in's, has one. Memory from Alloc belongs to that object's heap.
class iObj {
 public:
  virtual tResult Alloc(size_t size, void** out) = 0;
  virtual tResult Realloc(void* block, size_t size, void** out) = 0;
  virtual tResult Free(void* block) = 0;
  // Makes a child object of the interface (and provider, 0 = any) in its
  // construction state: set its properties, then CreateDone.
  virtual tResult CreateChild(uint32_t iid, uint32_t pid, iObj** out) = 0;
  virtual tResult CreateDone() = 0;
  // Closes (destroys) this object and its children.
  virtual tResult Close() = 0;
  virtual tResult PropGet(uint32_t prop, void* buffer, uint32_t size, uint32_t* moved) = 0;
  virtual tResult PropSet(uint32_t prop, const void* buffer, uint32_t size) = 0;
  // Sends a message from this object; the result is the handler's (0 with no handler).
  virtual tResult SendMessage(uint32_t msgClass, uint32_t msgId, iObj* obj, void* buffer, uint32_t size) = 0;
  // Registers this object (which must be a plug-in object) for messages of a
  // class coming from source (or from anyone when source is null).
  virtual tResult RegisterMsgHandler(uint32_t msgClass, iObj* source) = 0;
  virtual tResult UnregisterMsgHandler(uint32_t msgClass, iObj* source) = 0;
  virtual uint32_t InterfaceId() const = 0;
  // The face of an interface: iString for 100, iFile for 10, iStruct for
  // IID_STRUCT, the plug-in's interface for plug-in objects. Null when
  // the object has none.
  virtual void* QueryFace(uint32_t iid) = 0;

 protected:
  virtual ~iObj() = default;
};

// String object face (interface 100).
class iString {
 public:
  virtual tResult SetText(const void* buffer, uint32_t size, int32_t codePage, uint32_t flags) = 0;
  // Length of the text in bytes in the code page, without a terminating zero.
  virtual tResult GetLength(int32_t codePage, uint32_t* bytes) = 0;
  // Copies characters [first, last) (clamped to the text) in the code page,
  // zero-terminated when room is left; moved = bytes written without the zero.
  virtual tResult CopyText(void* buffer, uint32_t size, int32_t codePage, uint32_t first, uint32_t last,
                           uint32_t* moved) = 0;

 protected:
  virtual ~iString() = default;
};

// File object face (interface 10 of component 3). Positioned transfers only;
// moved is the number of bytes actually transferred.
class iFile {
 public:
  virtual tResult ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* moved) = 0;
  virtual tResult WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* moved) = 0;
  virtual tResult GetSize(uint64_t* size) = 0;
  virtual tResult SetSize(uint64_t size) = 0;
  virtual tResult Flush() = 0;

 protected:
  virtual ~iFile() = default;
};

// Structure objects.
//
// A structure object is a host object of a registered structure type. It is
// made with CreateChild(IID_STRUCT, typeId, &out): for this interface the
// second argument is the type id, not a provider; an unknown type gives
// LGV_E_INVALID_TYPE. It is usable at once (CreateDone is accepted and
// changes nothing) and is ended with Close, which frees what its fields own.
// Behind the host's own structure header (type id and fields size) it holds
// the fields of its type, all zero when made; QueryFace(IID_STRUCT) gives the
// face below. One thread at a time uses a structure object.
//
// Arrays and byte strings in fields use the host's array layout. Their
// memory comes from the host allocator (the Alloc/Realloc of the structure
// object itself) and is given back by its Free; elements is null exactly
// when bytesAllocated is 0, and bytesUsed <= bytesAllocated.
struct HostArray {
  uint8_t* elements;
  uint32_t bytesUsed;
  uint32_t bytesAllocated;
};
static_assert(sizeof(HostArray) == 16);

// Structure types this host knows.
// cObjectChain: the ancestor ids of an object, then their name hashes; both
// arrays of 64-bit values.
inline constexpr uint32_t STRUCT_OBJECT_CHAIN = 0xBF8E0400;
struct ObjectChainFields {
  HostArray ancestors;
  HostArray hashes;
};

// Serialization arguments (iRoot::SerializeStruct): fields is a mask of the
// fields to write, bit i = field i in declaration order (-1: all of them);
// version is the byte format, 3 the only one this host writes and reads.
inline constexpr int32_t SERIALIZE_ALL_FIELDS = -1;
inline constexpr uint32_t STRUCT_FORMAT_VERSION = 3;

class iStruct {
 public:
  // The type test: true when the structure is of type typeId.
  virtual bool IsType(uint32_t typeId) = 0;
  virtual uint32_t TypeId() = 0;
  // The fields of the type (ObjectChainFields for STRUCT_OBJECT_CHAIN ...),
  // FieldsSize bytes, 8-byte aligned. Valid as long as the object.
  virtual void* Fields() = 0;
  virtual uint32_t FieldsSize() = 0;
  // Frees what the fields own and zeroes them: arrays become empty.
  virtual void Clear() = 0;

 protected:
  virtual ~iStruct() = default;
};

// Appends one 64-bit value to an array of a structure object owner. A full
// array (bytesUsed + 8 > bytesAllocated) first grows to 2 x count + 2
// elements through owner->Realloc, keeping its contents; when growing fails
// (memory, or a size past 32 bits) nothing changes and the failure is
// returned: the value is not appended.
inline tResult HostArrayAppend64(iObj* owner, HostArray* array, uint64_t value) {
  constexpr tResult kInvalidArg = static_cast<tResult>(0x80000046u);
  constexpr tResult kInvalidSize = static_cast<tResult>(0x8000005Cu);
  if (owner == nullptr || array == nullptr) return kInvalidArg;
  if (array->bytesUsed % 8 != 0 || array->bytesUsed > array->bytesAllocated) return kInvalidArg;
  if (array->bytesAllocated - array->bytesUsed < 8) {
    uint64_t count = array->bytesUsed / 8;
    uint64_t grownBytes = (2 * count + 2) * 8;
    if (grownBytes > 0xFFFFFFFFull) return kInvalidSize;
    void* grown = nullptr;
    tResult r = owner->Realloc(array->elements, static_cast<size_t>(grownBytes), &grown);
    if (r < 0) return r;
    array->elements = static_cast<uint8_t*>(grown);
    array->bytesAllocated = static_cast<uint32_t>(grownBytes);
  }
  std::memcpy(array->elements + array->bytesUsed, &value, 8);
  array->bytesUsed += 8;
  return 0;
}

// Creation callback a plug-in registers with an interface. self is the system
// table the host made for the new object; parent owns it (its allocator gives
// the object's memory). Null impl = no object.
using tCreateCallback = tResult (*)(iObj* parent, uint32_t iid, iObj* self, iObjImpl** impl);

// The host's root object.
class iRoot {
 public:
  // The root's own system table (allocation, children, messages).
  virtual iObj* Obj() = 0;
  virtual tResult ResolveImportTable(uint32_t pluginId, ImportEntry* entries, uint32_t count) = 0;
  virtual tResult ResolveFunction(uint32_t component, uint32_t function, void** out) = 0;
  virtual tResult RegisterInterface(uint32_t pluginId, uint32_t iid, tCreateCallback callback) = 0;
  // Process-wide services by id (SERVICE_LOCATOR ...).
  virtual tResult QueryService(uint32_t id, void** out) = 0;
  // Structure serialization. A root without it (a stand-in of a test)
  // answers LGV_E_NOT_IMPLEMENTED.
  //
  // Writes the structure object source into buffer in the byte format of
  // version (see SERIALIZE_ALL_FIELDS). needed (optional) receives the bytes
  // written, or on LGV_E_BUFFER_TOO_SMALL the size required; nothing
  // is written then. A null buffer with size 0 asks for the size.
  virtual tResult SerializeStruct(iObj* source, void* buffer, uint32_t size, int32_t fields, uint32_t version,
                                  uint32_t* needed) {
    (void)source, (void)buffer, (void)size, (void)fields, (void)version;
    if (needed != nullptr) *needed = 0;
    return static_cast<tResult>(0x80000043u);
  }
  // Reads a serialized structure from buffer into target (of the same type).
  // size is what may be read: the data may be shorter (it carries its own
  // length), never longer. The fields present replace target's; the others
  // are kept. A failure leaves target as it was: LGV_E_INVALID_ARG for a buffer
  // shorter than its data, LGV_E_INVALID_SIGNATURE for damaged bytes, LGV_E_INVALID_VERSION for
  // another version, LGV_E_INVALID_TYPE for another type, LGV_E_OUT_OF_MEMORY for memory.
  virtual tResult DeserializeStruct(iObj* target, const void* buffer, uint32_t size) {
    (void)target, (void)buffer, (void)size;
    return static_cast<tResult>(0x80000043u);
  }

 protected:
  virtual ~iRoot() = default;
};

// Functions the host exports through import tables, by component.
// Component 3 (system).
inline constexpr uint32_t COMPONENT_SYSTEM = 3;
inline constexpr uint32_t FN_ATOMIC_INCREMENT = 0x0301;  // int32_t (volatile int32_t*), returns new value
inline constexpr uint32_t FN_ATOMIC_DECREMENT = 0x0302;  // int32_t (volatile int32_t*), returns new value
inline constexpr uint32_t FN_CREATE_FOLDER = 0x0303;     // tResult (iObj* stringObject): creates the path, all levels
using tAtomicFn = int32_t (*)(volatile int32_t*);
using tCreateFolderFn = tResult (*)(iObj* stringObject);

// Component 1 (diagnostics).
inline constexpr uint32_t COMPONENT_TRACE = 1;
inline constexpr uint32_t FN_TRACE = 0x0101;
// printf-like: %d %u %x %X %s (8-bit) %S (UTF-16) %*.*S %I64X %I64d %08X,
// and %terr (a result code: hexadecimal and its name).
using tTraceFn = tResult (*)(iObj* obj, uint32_t level, const char* format, va_list args);
// The address of the host's trace level word: the highest level any of its
// tracers currently writes, kept up to date as levels change. A line above it
// would be dropped by FN_TRACE, so a caller may skip the call; read it with a
// relaxed atomic load (it is a std::atomic<uint32_t> that lives as long as the
// host). Resolve it once, with FN_TRACE.
inline constexpr uint32_t FN_TRACE_LEVEL = 0x0102;
using tTraceLevelWord = const std::atomic<uint32_t>*;

// Component 38 (text).
inline constexpr uint32_t COMPONENT_TEXT = 38;
inline constexpr uint32_t FN_CONVERT_TEXT = 0x2601;
// Converts srcBytes of text in srcCp into dst (dstBytes room) in dstCp, no
// terminating zero; needed = bytes the whole result takes. dst may be null to
// ask for the size. Returns LGV_E_BUFFER_TOO_SMALL when dst is too small.
using tConvertTextFn = tResult (*)(const void* src, uint32_t srcBytes, int32_t srcCp, void* dst, uint32_t dstBytes,
                                   int32_t dstCp, uint32_t* needed);
inline constexpr uint32_t FN_FIND_SEPARATOR = 0x2602;
// Last (or first, when last is 0) '\' or '/' of units UTF-16 units; null when none.
using tFindSeparatorFn = const char16_t* (*)(const char16_t* text, uint32_t units, uint32_t last);
inline constexpr uint32_t FN_COMPARE_TEXT = 0x2603;
// Compares two zero-terminated texts of the code page: 0 equal, LGV_E_NOT_MATCHED otherwise.
using tCompareTextFn = tResult (*)(const void* a, const void* b, int32_t codePage, uint32_t flags);
// CompareText flag: ASCII letters compare without regard to case.
inline constexpr uint32_t COMPARE_IGNORE_CASE = 1;

// Trace levels.
inline constexpr uint32_t TRACE_ERROR = 300;
inline constexpr uint32_t TRACE_INFO = 500;
inline constexpr uint32_t TRACE_DETAIL = 600;

// The plug-in entry every plug-in exports: reason 100 load, 101 unload.
using tPluginEntry = int32_t (*)(iRoot* root, uint32_t reason);

}  // namespace tessel
