// alFile: the file-access record beneath a data source.
//
// Wraps one host file object; the slot order is fixed. Slots return non-zero
// for success unless stated. Reference counting is plain (single owner, the
// cStoreFile); the record's memory comes from the host file object's heap and
// goes back there on the last Release, before the object is closed.
#pragma once

#include <cstdint>

#include "tessel/tessel.h"

namespace lgv {

class alFile {
 public:
  // Takes the host file object (owned when owns is set).
  static alFile* Create(tessel::iObj* hostFile, bool owns);

  virtual bool QueryInterface(const char* name, void** out);               // 0: "IO" -> host object
  virtual uint32_t AddRef();                                               // 1
  virtual uint32_t Release();                                              // 2
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* moved);         // 3
  virtual bool WriteAt(uint64_t offset, const void* buffer, uint32_t size, uint32_t* moved);  // 4
  virtual bool Read(void* buffer, uint32_t size, uint32_t* moved);         // 5
  virtual bool Write(const void* buffer, uint32_t size, uint32_t* moved);  // 6
  virtual bool Seek(uint64_t distance, uint32_t origin, uint64_t* position);  // 7
  virtual bool GetSize(uint64_t* size);                                    // 8
  virtual bool SetSize(uint64_t size);                                     // 9
  virtual bool GetTimes(uint64_t* creation, uint64_t* lastWrite, uint64_t* lastAccess);  // 10
  virtual bool SetTimes(uint64_t creation, uint64_t lastWrite, uint64_t lastAccess);     // 11
  virtual bool Flush();                                                    // 12
  virtual bool Close();                                                    // 13

 private:
  alFile(tessel::iObj* hostFile, bool owns) : object_(hostFile), owns_(owns) {}
  virtual ~alFile() = default;

  uint32_t refs_ = 1;
  tessel::iObj* object_;
  uint64_t position_ = 0;
  bool owns_;
};

}  // namespace lgv
