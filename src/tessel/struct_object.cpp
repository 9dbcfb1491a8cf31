/*
 * Creates, clears and destroys structure objects, and gives host code helpers to make one, read an
 * object chain and set a byte field. The type's field table tells FreeOwnedFields which fields
 * hold element blocks, so the destructor and Clear need no code per type. Element blocks go
 * through the owning object's Alloc and Free, while the header and fields block comes from calloc
 * and free.
 */
#include "tessel/struct_object.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "logvane/result.h"
#include "tessel/host.h"

namespace tessel::host {

using namespace logvane;

StructObj* StructObj::New(HostContext* ctx, const StructType& type) {
  // Zeroed memory matters: FreeOwnedFields takes a null elements pointer to mean there is nothing
  // to free.
  auto* block = static_cast<uint8_t*>(std::calloc(1, sizeof(StructHeader) + type.fieldsSize));
  if (block == nullptr) return nullptr;
  StructHeader header{type.id, type.fieldsSize};
  std::memcpy(block, &header, sizeof header);
  auto* obj = new (std::nothrow) StructObj(ctx, type, block);
  if (obj == nullptr) std::free(block);
  return obj;
}

StructObj::~StructObj() {
  // The element pointers lie inside block_, so they must be freed before it.
  FreeOwnedFields(type_, this, Fields());
  std::free(block_);
}

void* StructObj::QueryFace(uint32_t iid) { return iid == IID_STRUCT ? static_cast<iStruct*>(this) : nullptr; }

void StructObj::Clear() {
  FreeOwnedFields(type_, this, Fields());
  std::memset(Fields(), 0, type_.fieldsSize);
}

void FreeOwnedFields(const StructType& type, iObj* owner, void* fields) {
  auto* base = static_cast<uint8_t*>(fields);
  for (uint32_t i = 0; i < type.fieldCount; ++i) {
    const StructField& f = type.fields[i];
    if (f.kind != structfmt::FIELD_BYTES && f.kind != structfmt::FIELD_ARRAY64) continue;
    HostArray a;
    std::memcpy(&a, base + f.offset, sizeof a);
    if (a.elements != nullptr) (void)owner->Free(a.elements);
    // Nulling the stored array lets the destructor run after Clear without freeing the same
    // elements twice.
    a = HostArray{nullptr, 0, 0};
    std::memcpy(base + f.offset, &a, sizeof a);
  }
}

tResult CreateStruct(iObj* parent, uint32_t typeId, iObj** out) {
  if (out == nullptr) return LGV_E_INVALID_ARG;
  *out = nullptr;
  if (parent == nullptr) return LGV_E_INVALID_ARG;
  return parent->CreateChild(IID_STRUCT, typeId, out);
}

tResult ReadObjectChain(iObj* chain, std::vector<uint64_t>* ancestors, std::vector<uint64_t>* hashes) {
  auto* face = chain != nullptr ? static_cast<iStruct*>(chain->QueryFace(IID_STRUCT)) : nullptr;
  if (face == nullptr || !face->IsType(STRUCT_OBJECT_CHAIN)) return LGV_E_INVALID_TYPE;
  const auto* fields = static_cast<const ObjectChainFields*>(face->Fields());
  auto copy = [](const HostArray& a, std::vector<uint64_t>* out) -> bool {
    if (a.bytesUsed % 8 != 0 || (a.elements == nullptr && a.bytesUsed != 0)) return false;
    // A null vector skips the copy, but the array is still checked.
    if (out == nullptr) return true;
    out->resize(a.bytesUsed / 8);
    if (a.bytesUsed != 0) std::memcpy(out->data(), a.elements, a.bytesUsed);
    return true;
  };
  if (!copy(fields->ancestors, ancestors) || !copy(fields->hashes, hashes)) return LGV_E_INVALID_STATE;
  return LGV_OK;
}

// The new block is allocated and filled before the old one goes, so a failed Alloc leaves the
// array as it was and data may point into the old elements. owner should be the object that holds
// the array, because that object's Free later releases the block. Size 0 stores null elements.
tResult SetStructBytes(iObj* owner, HostArray* array, const void* data, uint32_t size) {
  if (owner == nullptr || array == nullptr || (data == nullptr && size != 0)) return LGV_E_INVALID_ARG;
  void* block = nullptr;
  if (size != 0) {
    tResult r = owner->Alloc(size, &block);
    if (r < 0) return r;
    std::memcpy(block, data, size);
  }
  if (array->elements != nullptr) (void)owner->Free(array->elements);
  *array = HostArray{static_cast<uint8_t*>(block), size, size};
  return LGV_OK;
}

}  // namespace tessel::host
