// From a typed name to an object id: one object by name (FindOrCreateByName)
// and a whole path split into a root and components (FindObjectPath).
//
// Both take the dictionary's lock per object and release it between
// objects: a path is not atomic as a whole, but every component is found or
// created under the lock, so concurrent calls for the same path end at the
// same objects. The caller holds the database lock.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "storage/logvane_helper.h"

namespace lgv {

class cObjectDictionary;
struct cSegment;

// One object, no splitting, in dictionary (helper for upper-casing and
// UTF-8). name == nullptr with length 0, parent 0 and create: a new
// anonymous object. length is in bytes.
[[nodiscard]] tResult FindOrCreateByName(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint32_t type,
                                         uint32_t flags, const char16_t* name, uint32_t length, uint64_t parentId,
                                         bool create, uint64_t* id);

// The same in a segment's lookup dictionary (useLookup) or its own.
[[nodiscard]] tResult FindOrCreateByName(cSegment* segment, bool useLookup, uint32_t type, uint32_t flags,
                                         const char16_t* name, uint32_t length, uint64_t parentId, bool create,
                                         uint64_t* id);

// The core of FindObject: opens the segment if needed, applies the type's
// default flags with the caller's adjustment, and for splitting types finds
// or creates the root (always created) and then each component (created
// only with create). length is in bytes, or -2 (up to the first 0 unit),
// -1 (up to the first zero byte); 0 without create counts as -2; 0 with
// create makes an anonymous object. Other negative lengths: LGV_E_INVALID_ARG.
[[nodiscard]] tResult FindObjectPath(cSegment* segment, bool useLookup, uint32_t type, uint32_t flagAdjustment,
                                     const char16_t* name, int32_t length, bool create, uint64_t parentId,
                                     uint64_t* id);

}  // namespace lgv
