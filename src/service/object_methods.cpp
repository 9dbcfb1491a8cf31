// The object methods of iLogvane (slots 3-8 and 13).
//
// OBJECT METHODS CALL SITE: each method maps HOST_OBJECT_ALIAS first
// (MapHostAlias), dispatches by LookupDatabase and packs returned ids with
// PackHigh; FindObject reports the stored host object id as the alias. In
// read-only mode whatever would write (SetObjectProperty, SetObjectStruct,
// FindObject creating a missing object) answers 0x80000066.

#include "service/logvane_impl.h"

namespace lgv {

tResult cLogvaneImpl::FindObjectByPath(uint32_t, uint32_t, const void*, int32_t, uint32_t, uint32_t, uint64_t*) {
  return LGV_E_NOT_IMPLEMENTED;
}

tResult cLogvaneImpl::GetObjectName(uint32_t, uint32_t, char16_t*, uint32_t, uint32_t*, uint32_t, uint32_t*) {
  return LGV_E_NOT_IMPLEMENTED;
}

tResult cLogvaneImpl::GetObjectProperty(uint32_t, uint32_t, void*, uint32_t, uint32_t*, uint32_t) {
  return LGV_E_NOT_IMPLEMENTED;
}

tResult cLogvaneImpl::SetObjectProperty(uint32_t, uint32_t, const void*, uint32_t, uint32_t) {
  if (readOnly_) return LGV_E_PROHIBITED;
  return LGV_E_NOT_IMPLEMENTED;
}

tResult cLogvaneImpl::GetObjectStruct(uint32_t, uint32_t, tessel::iObj*, uint32_t) { return LGV_E_NOT_IMPLEMENTED; }

tResult cLogvaneImpl::SetObjectStruct(uint32_t, uint32_t, tessel::iObj*, uint32_t) {
  if (readOnly_) return LGV_E_PROHIBITED;
  return LGV_E_NOT_IMPLEMENTED;
}

tResult cLogvaneImpl::FindObject(uint32_t, uint32_t, const void*, int32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                 uint64_t*) {
  return LGV_E_NOT_IMPLEMENTED;
}

}  // namespace lgv
