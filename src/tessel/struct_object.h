// Structure object (IID_STRUCT): a host object holding the fields of one
// registered structure type behind the host's structure header.
//
// The header and the fields are one block from the process heap (the host
// allocator): the header first, the fields 8 bytes in, zeroed when made.
// What the fields own (array and byte-string elements) is freed with the
// object, by Clear, or by a deserialization that replaces the field.
#pragma once

#include <cstdint>

#include "tessel/host_object.h"
#include "tessel/struct_types.h"

namespace tessel::host {

// The host's own header in front of every structure's fields.
struct StructHeader {
  uint32_t typeId;
  uint32_t fieldsSize;
};
static_assert(sizeof(StructHeader) == 8, "fields start 8-byte aligned behind the header");

class StructObj final : public HostObj, public iStruct {
 public:
  // Null when memory runs out.
  static StructObj* New(HostContext* ctx, const StructType& type);
  ~StructObj() override;

  void* QueryFace(uint32_t iid) override;

  bool IsType(uint32_t typeId) override { return typeId == type_.id; }
  uint32_t TypeId() override { return type_.id; }
  void* Fields() override { return block_ + sizeof(StructHeader); }
  uint32_t FieldsSize() override { return type_.fieldsSize; }
  void Clear() override;

 private:
  StructObj(HostContext* ctx, const StructType& type, uint8_t* block)
      : HostObj(ctx, IID_STRUCT), type_(type), block_(block) {}

  const StructType& type_;
  uint8_t* const block_;  // StructHeader, then the fields
};

// Frees what the fields of type own and zeroes those array fields; owner's
// Free gives the memory back.
void FreeOwnedFields(const StructType& type, iObj* owner, void* fields);

}  // namespace tessel::host
