// The iLogvane interface: the methods a client calls on the service object.
//
// The slot order is part of the contract: a host reaches the methods through
// this table, so a method is never moved, removed or inserted in between.
// Every method returns a result code (negative = failure) and throws nothing.
// 64-bit ids travel as a low and a high 32-bit word; output places may be null
// unless a method says otherwise.
#pragma once

#include <cstdint>

#include "logvane/result.h"

namespace tessel {
class iObj;
}

namespace logvane {

class iLogvane {
 public:
  // 0
  virtual tResult AddEvent(uint32_t database, const void* record, uint32_t length, uint64_t* eventId) = 0;
  // 1
  virtual tResult GetEvents(uint32_t database, uint32_t positionLow, uint32_t positionHigh, void* buffer,
                            uint32_t bufferSize, uint32_t requested, uint32_t* countRead, tessel::iObj* idList) = 0;
  // 2
  virtual tResult UpdateEvent(uint32_t idLow, uint32_t idHigh, const void* record, uint32_t length) = 0;
  // 3
  virtual tResult FindObjectByPath(uint32_t database, uint32_t type, const void* name, int32_t nameSize,
                                   uint32_t create, uint32_t flagAdjust, uint64_t* objectId) = 0;
  // 4
  virtual tResult GetObjectName(uint32_t idLow, uint32_t idHigh, char16_t* buffer, uint32_t bufferSize,
                                uint32_t* length, uint32_t flagAdjust, uint32_t* type) = 0;
  // 5
  virtual tResult GetObjectProperty(uint32_t idLow, uint32_t idHigh, void* buffer, uint32_t bufferSize,
                                    uint32_t* length, uint32_t key) = 0;
  // 6
  virtual tResult SetObjectProperty(uint32_t idLow, uint32_t idHigh, const void* data, uint32_t length,
                                    uint32_t key) = 0;
  // 7
  virtual tResult GetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* target, uint32_t key) = 0;
  // 8
  virtual tResult SetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* source, uint32_t key) = 0;
  // 9
  virtual tResult GetDatabaseStats(uint32_t database, uint32_t* events, uint64_t* bytes, uint64_t* oldest) = 0;
  // 10
  virtual tResult SetDatabaseLimit(uint32_t database, uint32_t limitType, uint32_t valueLow,
                                   uint32_t valueHigh) = 0;
  // 11
  virtual tResult OpenFixedDatabase(uint32_t database, uint32_t recordSize) = 0;
  // 12
  virtual tResult PurgeDatabase(uint32_t database) = 0;
  // 13
  virtual tResult FindObject(uint32_t database, uint32_t type, const void* name, int32_t nameSize, uint32_t create,
                             uint32_t flagAdjust, uint32_t parentLow, uint32_t parentHigh, uint64_t* objectId) = 0;
  // 14
  virtual tResult OpenNamedDatabase(const char16_t* name, uint32_t recordSize, uint32_t* index) = 0;
  // 15
  virtual tResult GetFirstObjectId(uint32_t database, uint64_t* objectId) = 0;
  // 16
  virtual tResult GetNextObjectId(uint32_t prevLow, uint32_t prevHigh, uint64_t* objectId) = 0;

 protected:
  ~iLogvane() = default;
};

}  // namespace logvane
