// The object methods of iLogvane (slots 3-8 and 13).
//
// Every method that takes an object id maps HOST_OBJECT_ALIAS (low 2, high
// 0) to the stored host object id first, takes the database from the id's
// top byte and hands the per-database operation the local id (the database
// byte cleared, also from parent ids). Ids a method returns carry the
// database index again; FindObject reports the host object as the alias.
// In read-only mode whatever would write (SetObjectProperty,
// SetObjectStruct, FindObject with create) answers LGV_E_PROHIBITED.

#include "base/cycle_guard.h"
#include "events/object_queries.h"
#include "host/host_facade.h"
#include "service/host_buffer.h"
#include "service/logvane_impl.h"
#include "service/trace_name.h"

namespace lgv {
namespace {

using logvane::IdDatabase;
using logvane::IdHigh;
using logvane::IdLocalHigh;
using logvane::IdLow;
using logvane::MakeId;
using logvane::PackHigh;

// The id a per-database operation takes: the database byte cleared.
constexpr uint64_t LocalId(uint32_t low, uint32_t high) { return MakeId(low, IdLocalHigh(high)); }

// Types whose names are text that a trace line may print.
constexpr bool TextType(uint32_t type) { return type >= 1 && type <= 4; }

}  // namespace

tResult cLogvaneImpl::FindObject(uint32_t database, uint32_t type, const void* name, int32_t nameSize, uint32_t create,
                                 uint32_t flagAdjust, uint32_t parentLow, uint32_t parentHigh, uint64_t* objectId) {
  const bool creating = create != 0;
  const uint64_t given = MakeId(parentLow, parentHigh);  // as traced
  MapHostAlias(&parentLow, &parentHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(database, &ref);
  if (Failed(r)) return r;
  const uint64_t parent = LocalId(parentLow, parentHigh);
  uint64_t local = 0;
  if (creating && readOnly_) {
    r = LGV_E_PROHIBITED;
  } else {
    // Database 0 keeps its names in the global dictionary, its lookup
    // dictionary; every other database in its current segment's own.
    const bool useLookup = database == 0;
    r = lgv::FindObject(ref.db(), useLookup, type, flagAdjust, static_cast<const char16_t*>(name), nameSize, creating,
                        parent, &local);
  }
  ref.Reset();
  if (Failed(r)) local = 0;
  if (IdLow(local) == hostObjectLow_ && IdHigh(local) == hostObjectHigh_) {
    local = MakeId(logvane::HOST_OBJECT_ALIAS_LOW, logvane::HOST_OBJECT_ALIAS_HIGH);
  }
  if (TextType(type)) {
    cTraceName text(name, nameSize, creating);
    (void)host::Trace(self_, tessel::TRACE_INFO, "lgv\tFindObject(%X,%X,%X,%S,%d,%d,%I64X,%I64X) = %terr", database,
                      type, flagAdjust, text.c_str(), nameSize, creating ? 1 : 0, given, local, r);
  } else {
    (void)host::Trace(self_, tessel::TRACE_INFO, "lgv\tFindObject(%X,%X,%X,%08X,%d,%d,%I64X,%I64X) = %terr", database,
                      type, flagAdjust, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)), nameSize,
                      creating ? 1 : 0, given, local, r);
  }
  if (objectId != nullptr) {
    *objectId = Failed(r) ? 0 : MakeId(IdLow(local), PackHigh(database, IdHigh(local)));
  }
  return r;
}

tResult cLogvaneImpl::FindObjectByPath(uint32_t database, uint32_t type, const void* name, int32_t nameSize,
                                       uint32_t create, uint32_t flagAdjust, uint64_t* objectId) {
  logvane::iLogvane* api = this;
  return api->FindObject(database, type, name, nameSize, create, flagAdjust, 0, 0, objectId);
}

tResult cLogvaneImpl::GetObjectName(uint32_t idLow, uint32_t idHigh, char16_t* buffer, uint32_t bufferSize,
                                    uint32_t* length, uint32_t flagAdjust, uint32_t* type) {
  MapHostAlias(&idLow, &idHigh);
  const uint32_t index = IdDatabase(idHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(index, &ref);
  if (Failed(r)) return r;
  uint32_t localLength = 0;
  if (length == nullptr) length = &localLength;
  if (buffer == nullptr && bufferSize == 0 && type == nullptr) return LGV_OK;
  const uint64_t local = LocalId(idLow, idHigh);
  uint8_t typeByte = 0;
  uint32_t passed = *length;
  r = lgv::GetObjectName(ref.db(), local, buffer, bufferSize, &passed, flagAdjust, &typeByte);
  *length = passed;
  if (Succeeded(r) && buffer != nullptr && TextType(typeByte)) {
    // Exactly the name's units: the name is not necessarily terminated.
    const uint32_t units = (passed < bufferSize ? passed : bufferSize) / 2;
    (void)host::Trace(self_, tessel::TRACE_INFO, "lgv\tGetObjectName(%X:%I64X) => %*.*S", index, local,
                      static_cast<int>(units), static_cast<int>(units), buffer);
  }
  if (Failed(r)) {
    (void)host::Trace(self_, tessel::TRACE_ERROR, "lgv\tGetObjectName(%X:%I64X) failed %terr", index, local, r);
  }
  if (type != nullptr) *type = typeByte;
  return r;
}

tResult cLogvaneImpl::GetObjectProperty(uint32_t idLow, uint32_t idHigh, void* buffer, uint32_t bufferSize,
                                        uint32_t* length, uint32_t key) {
  MapHostAlias(&idLow, &idHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(IdDatabase(idHigh), &ref);
  if (Failed(r)) return r;
  uint32_t copy = length != nullptr ? *length : 0;
  r = lgv::GetObjectProperty(ref.db(), LocalId(idLow, idHigh), buffer, bufferSize, length != nullptr ? &copy : nullptr,
                             key);
  if (length != nullptr) *length = copy;
  return r;
}

tResult cLogvaneImpl::SetObjectProperty(uint32_t idLow, uint32_t idHigh, const void* data, uint32_t length,
                                        uint32_t key) {
  if (readOnly_) return LGV_E_PROHIBITED;
  MapHostAlias(&idLow, &idHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(IdDatabase(idHigh), &ref);
  if (Failed(r)) return r;
  return lgv::SetObjectProperty(ref.db(), LocalId(idLow, idHigh), data, length, key);
}

tResult cLogvaneImpl::GetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* target, uint32_t key) {
  if (target == nullptr) return LGV_E_INVALID_ARG;
  MapHostAlias(&idLow, &idHigh);
  const uint32_t index = IdDatabase(idHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(index, &ref);
  if (Failed(r)) return r;

  if (tessel::ObjectChainFields* chain = host::ObjectChainOf(target)) {
    // From the object up its parents: each step adds the parent (with the
    // database byte) and the object's hash; a type-1 object drops all
    // gathered below it, so the chain keeps what lies above the nearest one.
    cCycleGuard guard;
    for (uint64_t id = LocalId(idLow, idHigh); id != 0;) {
      if (!guard.Visit(id)) return LGV_E_DAMAGED;
      uint64_t parent = 0, hash = 0;
      uint8_t type = 0;
      if (Failed(lgv::GetObjectInfo(ref.db(), id, &parent, &hash, &type))) parent = hash = type = 0;
      if (type == 1) {
        host::FreeArray(target, &chain->ancestors);
        host::FreeArray(target, &chain->hashes);
      } else {
        // A value that finds no memory is dropped; the walk goes on.
        if (parent != 0) {
          (void)host::AppendToArray(target, &chain->ancestors,
                                    MakeId(IdLow(parent), PackHigh(index, IdLocalHigh(IdHigh(parent)))));
        }
        (void)host::AppendToArray(target, &chain->hashes, hash);
      }
      id = parent;
    }
    return LGV_OK;
  }

  cHostBuffer data;
  const uint64_t local = LocalId(idLow, idHigh);
  uint32_t length = 0;
  r = lgv::GetObjectProperty(ref.db(), local, data.data(), data.capacity(), &length, key);
  if (r == LGV_E_BUFFER_TOO_SMALL) {
    tResult grown = data.Grow(length);
    if (Failed(grown)) return grown;
    r = lgv::GetObjectProperty(ref.db(), local, data.data(), data.capacity(), &length, key);
  }
  ref.Reset();
  if (Failed(r)) return r;
  // Only the value's own bytes: the rest of the block holds no data of this
  // property, and a value cut short must fail rather than be completed from
  // whatever the block held before.
  return host::DeserializeStruct(target, data.data(), length < data.capacity() ? length : data.capacity());
}

tResult cLogvaneImpl::SetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* source, uint32_t key) {
  if (readOnly_) return LGV_E_PROHIBITED;
  if (source == nullptr) return LGV_E_INVALID_ARG;
  MapHostAlias(&idLow, &idHigh);
  cDatabaseRef ref;
  tResult r = LookupDatabase(IdDatabase(idHigh), &ref);
  if (Failed(r)) return r;
  cHostBuffer data;
  uint32_t needed = 0;
  r = host::SerializeStruct(source, data.data(), data.capacity(), tessel::SERIALIZE_ALL_FIELDS,
                            tessel::STRUCT_FORMAT_VERSION, &needed);
  if (r == LGV_E_BUFFER_TOO_SMALL) {
    tResult grown = data.Grow(needed);
    if (Failed(grown)) return grown;
    r = host::SerializeStruct(source, data.data(), data.capacity(), tessel::SERIALIZE_ALL_FIELDS,
                              tessel::STRUCT_FORMAT_VERSION, &needed);
  }
  if (Failed(r)) return r;
  return lgv::SetObjectProperty(ref.db(), LocalId(idLow, idHigh), data.data(), needed, key);
}

}  // namespace lgv
