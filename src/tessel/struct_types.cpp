/*
 * Describes the known structure types as constant tables, which FindStructType searches by id.
 */
#include "tessel/struct_types.h"

#include <cstddef>

#include "tessel/host.h"
#include "tessel/tessel.h"

namespace tessel::host {
namespace {

using structfmt::FIELD_ARRAY64;
using structfmt::FIELD_BYTES;
using structfmt::FIELD_U32;
using structfmt::FIELD_U64;

// A field's position is its mask bit and its place in the serialized bytes, so reordering entries
// changes the stored form.
constexpr StructField kObjectChain[] = {
    {FIELD_ARRAY64, offsetof(ObjectChainFields, ancestors)},
    {FIELD_ARRAY64, offsetof(ObjectChainFields, hashes)},
};

constexpr StructField kTestBlob[] = {
    {FIELD_U32, offsetof(TestBlobFields, number)},
    {FIELD_U64, offsetof(TestBlobFields, wide)},
    {FIELD_BYTES, offsetof(TestBlobFields, bytes)},
};

// The field count must equal the table's length; AllFields turns 2 into mask 3 and 3 into mask 7.
constexpr StructType kTypes[] = {
    {STRUCT_OBJECT_CHAIN, sizeof(ObjectChainFields), kObjectChain, 2, "cObjectChain"},
    {STRUCT_TEST_BLOB, sizeof(TestBlobFields), kTestBlob, 3, "test blob"},
};

}  // namespace

const StructType* FindStructType(uint32_t id) {
  for (const StructType& t : kTypes)
    if (t.id == id) return &t;
  return nullptr;
}

}  // namespace tessel::host
