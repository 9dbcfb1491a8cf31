#include "events/object_queries.h"

#include "dictionary/object_dictionary.h"
#include "dictionary/object_name.h"
#include "events/find_object.h"

namespace lgv {
namespace {

inline uint32_t DictionaryPart(uint64_t id) { return static_cast<uint32_t>(id >> 32); }

// Steps shared by the segment forms: the segment open (also recording its
// use for the open-segment cap) and the dictionary of the id.
tResult PrepareSegment(cSegment* segment, uint64_t id, cObjectDictionary** dictionary) {
  *dictionary = nullptr;
  if (segment == nullptr) return LGV_E_INVALID_ARG;
  if (DictionaryPart(id) == 0 && UsesSharedLookup(segment)) {
    *dictionary = segment->lookupDictionary;
    return LGV_OK;
  }
  if (Failed(OpenSegment(segment))) return LGV_E_CANNOT_OPEN;
  *dictionary = DictionaryForId(segment, id);
  if (*dictionary != nullptr) return LGV_OK;
  // Dictionary 0 exists but could not be opened: say so, not "no object".
  if (DictionaryPart(id) == 0 && segment->lookupUnavailable) return LGV_E_CANNOT_OPEN;
  return LGV_E_OBJECT_NOT_FOUND;
}

}  // namespace

cObjectDictionary* DictionaryForId(cSegment* segment, uint64_t id) {
  const uint32_t part = DictionaryPart(id);
  if (part == 0) return segment->lookupDictionary;
  if (part == segment->id) return segment->ownDictionary;
  return nullptr;
}

// ---- Segment forms ----

tResult GetObjectName(cSegment* segment, uint64_t id, char16_t* buffer, uint32_t bufferSize, uint32_t* length,
                      uint32_t flagAdjustment, uint8_t* type) {
  cObjectDictionary* dictionary = nullptr;
  tResult r = PrepareSegment(segment, id, &dictionary);
  if (Failed(r)) return r;
  return BuildObjectName(dictionary, segment->helper, id, buffer, bufferSize, length, flagAdjustment, type);
}

tResult GetObjectInfo(cSegment* segment, uint64_t id, uint64_t* parentId, uint64_t* nameHash, uint8_t* type) {
  cObjectDictionary* dictionary = nullptr;
  tResult r = PrepareSegment(segment, id, &dictionary);
  if (Failed(r)) return r;
  // No name is asked for: the dictionary's "buffer too small" for a named
  // object says only that the name was not delivered.
  r = dictionary->GetObjectInfo(id, nullptr, 0, nullptr, parentId, nullptr, type, nameHash);
  return r == LGV_E_BUFFER_TOO_SMALL ? LGV_OK : r;
}

tResult GetObjectProperty(cSegment* segment, uint64_t id, void* buffer, uint32_t bufferSize, uint32_t* length,
                          uint32_t key) {
  cObjectDictionary* dictionary = nullptr;
  tResult r = PrepareSegment(segment, id, &dictionary);
  if (Failed(r)) return r;
  return dictionary->GetObjectProperty(id, buffer, bufferSize, length, key);
}

tResult SetObjectProperty(cSegment* segment, uint64_t id, const void* value, uint32_t length, uint32_t key) {
  cObjectDictionary* dictionary = nullptr;
  tResult r = PrepareSegment(segment, id, &dictionary);
  if (Failed(r)) return r;
  return dictionary->SetObjectProperty(id, value, length, key);
}

// ---- Database forms ----

tResult FindObject(cEventDatabase* db, bool useLookup, uint32_t type, uint32_t flagAdjustment, const char16_t* name,
                   int32_t length, bool create, uint64_t parentId, uint64_t* id) {
  if (id != nullptr) *id = 0;
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (db->segments.empty()) return LGV_E_UNEXPECTED;
  if (create && db->readOnly) return LGV_E_PROHIBITED;
  return FindObjectPath(db->segments.back().segment, useLookup, type, flagAdjustment, name, length, create, parentId,
                        id);
}

tResult GetObjectName(cEventDatabase* db, uint64_t id, char16_t* buffer, uint32_t bufferSize, uint32_t* length,
                      uint32_t flagAdjustment, uint8_t* type) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  SegmentEntry* entry = FindSegment(db, DictionaryPart(id));
  if (entry == nullptr) return LGV_E_OBJECT_NOT_FOUND;
  return GetObjectName(entry->segment, id, buffer, bufferSize, length, flagAdjustment, type);
}

tResult GetObjectInfo(cEventDatabase* db, uint64_t id, uint64_t* parentId, uint64_t* nameHash, uint8_t* type) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  SegmentEntry* entry = FindSegment(db, DictionaryPart(id));
  if (entry == nullptr) return LGV_E_OBJECT_NOT_FOUND;
  return GetObjectInfo(entry->segment, id, parentId, nameHash, type);
}

tResult GetObjectProperty(cEventDatabase* db, uint64_t id, void* buffer, uint32_t bufferSize, uint32_t* length,
                          uint32_t key) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  SegmentEntry* entry = FindSegment(db, DictionaryPart(id));
  if (entry == nullptr) return LGV_E_OBJECT_NOT_FOUND;
  return GetObjectProperty(entry->segment, id, buffer, bufferSize, length, key);
}

tResult SetObjectProperty(cEventDatabase* db, uint64_t id, const void* value, uint32_t length, uint32_t key) {
  if (db == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(db->lock);
  if (!db->open) return LGV_E_DB_NOT_OPEN;
  if (!db->attached) return LGV_E_DB_NOT_ATTACHED;
  if (db->readOnly) return LGV_E_PROHIBITED;
  SegmentEntry* entry = FindSegment(db, DictionaryPart(id));
  if (entry == nullptr) return LGV_E_OBJECT_NOT_FOUND;
  return SetObjectProperty(entry->segment, id, value, length, key);
}

}  // namespace lgv
