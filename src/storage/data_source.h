// The runtime's data source: bytes at 64-bit offsets of an open file.
//
// The slot order of IDataSource is part of the contract. Every operation but
// the first three returns 0 on success and LGV_E_UNEXPECTED on failure; a transfer
// sets range.end to begin + the bytes actually moved, also on failure.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace qel {

using lgv::tResult;

inline constexpr uint32_t IID_IOBJECT = 0;
inline constexpr uint32_t IID_IDATASOURCE = 0xDA9951FC;

struct ByteRange {
  uint8_t* begin;
  uint8_t* end;
};

class IObject {
 public:
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual tResult QueryInterface(uint32_t iid, void** out) = 0;

 protected:
  ~IObject() = default;
};

class IDataSource : public IObject {
 public:
  virtual tResult Read(uint64_t offset, ByteRange& range) = 0;
  virtual tResult Write(uint64_t offset, ByteRange& range) = 0;
  virtual tResult Flush() = 0;
  virtual tResult GetSize(uint64_t* size) = 0;
  virtual tResult SetSize(uint64_t size) = 0;

 protected:
  ~IDataSource() = default;
};

}  // namespace qel
