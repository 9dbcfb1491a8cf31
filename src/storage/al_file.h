// alFile: the file-access record beneath a data source.
//
// Wraps one host file object; the slot order is fixed. Slots return non-zero
// for success unless stated. Reference counting is plain (single owner, the
// cStoreFile); the record's memory comes from the host file object's heap and
// goes back there on the last Release, before the object is closed.
//
// Transfer rule (slots 3-6): with a moved out-parameter a transfer succeeds
// when the host succeeded and moved at least one byte (a short transfer is a
// success, the count tells); without one, only when it moved every byte.
#pragma once

#include <cstdint>

#include "tessel/tessel.h"

namespace lgv {

class alFile final {
 public:
  // Takes the host file object (closed on the last Release when owns is
  // set). Null when the object offers no file face or its heap has no room;
  // the object is then left to the caller.
  static alFile* Create(tessel::iObj* hostFile, bool owns);

  virtual bool QueryInterface(const char* name, void** out);                           // 0: "IO" -> host object
  virtual uint32_t AddRef();                                                           // 1
  virtual uint32_t Release();                                                          // 2
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* moved);  // 3
  // Defined here: every event append runs through it.
  virtual bool WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* moved) {  // 4
    if (object_ == nullptr) return false;
    uint32_t n = 0;
    tessel::tResult r = face_->WriteAt(offset, buffer, size, &n);
    if (r < 0) TraceTransferFailure("write", "to", offset, size, r);
    if (n > size) n = size;
    if (moved != nullptr) {
      *moved = n;
      return r >= 0 && n > 0;
    }
    return r >= 0 && n == size;
  }
  virtual bool Read(void* buffer, uint32_t size, uint32_t* moved);            // 5
  virtual bool Write(const void* buffer, uint32_t size, uint32_t* moved);     // 6
  virtual bool Seek(uint64_t distance, uint32_t origin, uint64_t* position);  // 7
  virtual bool GetSize(uint64_t* size) {                                      // 8
    if (object_ == nullptr || size == nullptr) return false;
    tessel::tResult r = face_->GetSize(size);
    if (r < 0) TraceFailure("get the size of", "", r);
    return r >= 0;
  }
  virtual bool SetSize(uint64_t size);                                                   // 9
  virtual bool GetTimes(uint64_t* creation, uint64_t* lastWrite, uint64_t* lastAccess);  // 10
  virtual bool SetTimes(uint64_t creation, uint64_t lastWrite, uint64_t lastAccess);     // 11
  virtual bool Flush();                                                                  // 12
  // Detaches the host object: every later operation fails. Its memory holds
  // this record, so the object itself is closed (when owned) only with the
  // last Release.
  virtual bool Close();  // 13

 private:
  alFile(tessel::iObj* hostFile, tessel::iFile* face, bool owns)
      : object_(hostFile), position_(0), owns_(owns), face_(face), home_(hostFile) {}
  virtual ~alFile() = default;

  // Level-300 trace lines that name the file and the system's reason of a
  // failed host call r (storage/failure_reason.h); out of line, off the
  // paths that succeed.
  void TraceFailure(const char* verb, const char* suffix, tessel::tResult r);
  void TraceTransferFailure(const char* verb, const char* preposition, uint64_t offset, uint32_t size,
                            tessel::tResult r);

  uint32_t refs_ = 1;
  tessel::iObj* object_;  // null once detached by Close
  uint64_t position_;     // sequential slots only
  bool owns_;
  tessel::iFile* face_;  // the file face of object_, asked once at creation
  tessel::iObj* home_;   // the object whose heap holds this record
};

// Host time (10 ns since 0001-01-01) <-> engine time (100 ns since 1601-01-01).
// Host values before 1601 read as 0.
constexpr uint64_t EngineTimeFromHost(uint64_t hostTime) {
  return hostTime < tessel::HOST_TIME_1601 ? 0 : (hostTime - tessel::HOST_TIME_1601) / 10u;
}
constexpr uint64_t HostTimeFromEngine(uint64_t time) { return time * 10u + tessel::HOST_TIME_1601; }

}  // namespace lgv
