// Our host layer: the side of the framework that a host program runs.
//
// It stands in for the component framework in programs that embed Logvane
// (the command line, tests, benchmarks): a root object with allocator and
// tracer, string and file objects over POSIX files, messages, the functions
// of plug-in import tables, and a fault injector for tests.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessel/tessel.h"

namespace tessel::host {

struct RootOptions {
  // Trace lines at or below this level go to stderr (0 = none). The host
  // program usually takes it from its command line or LOGVANE_TRACE.
  uint32_t traceLevel = 0;
  // What "%host%" expands to; empty = this process's executable path.
  std::string hostPath;
};

class Root {
 public:
  virtual ~Root() = default;
  virtual iRoot* root() = 0;
  virtual void SetTraceLevel(uint32_t level) = 0;

  // Loads a plug-in through its entry (reason 100); Unload sends reason 101.
  virtual tResult LoadPlugin(tPluginEntry entry) = 0;
  virtual void UnloadPlugin() = 0;

  // Asks the registered creation callback for an object of iid under the root.
  // On success *self is the object's system table and *impl its internal
  // methods. Destroy it with DestroyObject (which calls Release).
  virtual tResult CreateObject(uint32_t iid, iObj** self, iObjImpl** impl) = 0;
  virtual tResult DestroyObject(iObj* self) = 0;

  // Sends a message from the root object to every object registered for its class.
  virtual tResult Broadcast(uint32_t msgClass, uint32_t msgId) = 0;
};

std::unique_ptr<Root> CreateRoot(const RootOptions& options);

// Structure objects (the face and cObjectChain are in tessel.h).
//
// A test type of this host, for tests of structure transfers of any size:
// field 0 a u32, field 1 a u64, field 2 a byte string.
inline constexpr uint32_t STRUCT_TEST_BLOB = 0x7E57B10B;
struct TestBlobFields {
  uint32_t number;
  uint32_t padding;  // not a field: never serialized
  uint64_t wide;
  HostArray bytes;
};

// A structure object of typeId under parent: CreateChild(IID_STRUCT, typeId).
tResult CreateStruct(iObj* parent, uint32_t typeId, iObj** out);
// Copies the two arrays of a cObjectChain (either output may be null);
// LGV_E_INVALID_TYPE when chain is not one, LGV_E_INVALID_STATE when an array is not whole
// 64-bit values.
tResult ReadObjectChain(iObj* chain, std::vector<uint64_t>* ancestors, std::vector<uint64_t>* hashes);
// Replaces the bytes of array, a field of the structure object owner, with a
// copy of data (memory from owner's allocator; on failure array is kept).
tResult SetStructBytes(iObj* owner, HostArray* array, const void* data, uint32_t size);

// The expansion of "%Report%": $LOGVANE_REPORT_FOLDER when set, else for
// root (effective uid 0) kRootReportFolder, the folder the packaged
// services record into, else $XDG_STATE_HOME/logvane/report, else
// ~/.local/state/logvane/report. The first form asks for this process.
inline constexpr const char* kRootReportFolder = "/var/lib/logvane/report";
std::string DefaultReportFolder();
std::string DefaultReportFolder(unsigned effectiveUid);

// Fault injection. Every call the plug-in makes into the host (object and
// memory operations, file transfers, import-table functions) is a host call
// and is counted. A plan makes the failAt-th call from now fail, once or for
// good from then on. A failing file open reports the errno given; a failing
// transfer either fails outright or, with shortTransfer, moves half the bytes.
//
// What counts, and where: MEMORY = iObj Alloc/Realloc and the runtime
// allocator's Alloc; OBJECTS = CreateChild, CreateDone of non-file objects,
// PropGet/PropSet, SendMessage, (Un)RegisterMsgHandler, every iString call,
// and the root's ResolveImportTable, ResolveFunction, RegisterInterface,
// QueryService, SerializeStruct, DeserializeStruct and the locator's Query
// (the blocks a deserialization allocates for arrays are MEMORY calls of the
// target); FILE_OPEN = a file object's CreateDone; FILE_IO = every iFile
// call; FUNCTIONS = CreateFolder, ConvertText, CompareText. Calls that cannot
// fail usefully are never counted: Free, Close, QueryFace, InterfaceId, the
// atomics, FindSeparator, the tracer, the runtime allocator's Free and every
// iStruct call. A failing call reports ResultFromErrno(error) (MEMORY:
// LGV_E_OUT_OF_MEMORY; the runtime allocator: null).
// With shortTransfer, ReadAt/WriteAt move half their bytes and succeed; the
// other FILE_IO calls hit by such a plan fail outright.
struct FaultPlan {
  enum Scope : uint32_t {
    ANY = 0xFFFFFFFF,
    MEMORY = 1,      // Alloc, Realloc
    OBJECTS = 2,     // CreateChild, CreateDone, properties, messages, string objects
    FILE_OPEN = 4,   // completing a file object's creation (the open(2))
    FILE_IO = 8,     // ReadAt, WriteAt, GetSize, SetSize, Flush
    FUNCTIONS = 16,  // import-table functions
  };
  uint64_t failAt = 0;   // 1-based among calls in scope; 0 = no fault
  bool forever = false;  // keep failing after the first fault
  uint32_t scope = ANY;
  int error = 5;               // errno reported (EIO); EMFILE, ENOMEM, EACCES ...
  bool shortTransfer = false;  // transfers move half their bytes and report success
};
void SetFaultPlan(const FaultPlan& plan);
void ClearFaultPlan();
// Host calls counted in the scope of the current plan (all calls without one)
// since the last SetFaultPlan/ClearFaultPlan. Exact across threads while the
// plan has a failAt; without one, exact for calls made one at a time (calls
// of several threads at once may be counted short).
uint64_t HostCallCount();
// True once the plan has injected at least one fault.
bool FaultInjected();

// Maps an errno to the result code a host operation reports, as the engine
// maps its own OS calls: ENOENT/ENOTDIR LGV_E_NOT_FOUND, EMFILE/ENFILE
// LGV_E_INSUFFICIENT_RESOURCES, ENOMEM LGV_E_OUT_OF_MEMORY, EACCES/EPERM
// LGV_E_ACCESS_DENIED, EROFS LGV_E_PROHIBITED, EWOULDBLOCK LGV_E_LOCKED, EIO
// and the rest LGV_E_MEDIA_ERROR.
tResult ResultFromErrno(int err);

// File times.
//
// The creation time of a file, as every part of this host reports it (the
// file object's PROP_FILE_CREATION_TIME and the storage helper's folder
// listing alike): the birth time when the file system records one (statx
// with STATX_BTIME in the mask and a non-zero value), else the last-write
// time. Both sides call this one function on a statx taken with
// STATX_CREATION_MASK, so that they agree to the second.
inline constexpr unsigned STATX_CREATION_MASK = STATX_BTIME | STATX_MTIME;
inline statx_timestamp CreationTimestamp(const struct statx& st) {
  bool birth = (st.stx_mask & STATX_BTIME) != 0 && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
  return birth ? st.stx_btime : st.stx_mtime;
}
// Seconds from 1601-01-01 to 1970-01-01.
inline constexpr uint64_t UNIX_EPOCH_SECONDS_SINCE_1601 = 11644473600ull;
// A UNIX time in host units (10 ns since 0001-01-01); times before 1601
// read as 1601-01-01.
inline constexpr uint64_t HostTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  if (seconds < -static_cast<int64_t>(UNIX_EPOCH_SECONDS_SINCE_1601)) return HOST_TIME_1601;
  return HOST_TIME_1601 + (static_cast<uint64_t>(seconds) + UNIX_EPOCH_SECONDS_SINCE_1601) * 100000000ull +
         nanoseconds / 10u;
}

}  // namespace tessel::host
