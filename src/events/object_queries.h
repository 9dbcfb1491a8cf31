// The object queries of a database: FindObject, GetObjectName,
// GetObjectInfo, GetObjectProperty and SetObjectProperty, each in a
// database form and (all but FindObject) a segment form.
//
// Ids here are local ids: the low word is the record number, the high word
// the dictionary part (0 or a segment id, 24 bits); the caller has taken the
// database index off the top byte.
//
// Which segment: FindObject works on the current (last) segment; the others
// give the id's high word to FindSegment (0 or the current segment's id: the
// current segment, another value: the segment with that id, none:
// LGV_E_OBJECT_NOT_FOUND).
//
// Which dictionary: an id with high word 0 is looked up in the segment's
// lookup dictionary (the shared dictionary, or the segment's own when the
// database has none), an id whose high word is the segment's id in the
// segment's own dictionary; any other id gives LGV_E_OBJECT_NOT_FOUND. The dictionary
// then accepts only ids carrying its own DictionaryId, so in a database
// without a shared dictionary an id with high word 0 is not found. Parents
// and links are resolved in the dictionary of the object that refers to
// them.
//
// Locking: the database forms take the database lock and hold it to the
// end; the segment forms require it of the caller (the lock of the
// segment's database, when it has one). Every dictionary step inside takes
// and releases the dictionary's own lock, so the order is always database
// lock, then dictionary lock.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "events/event_database.h"

namespace lgv {

class cObjectDictionary;

// ---- Database forms ----
// LGV_E_DB_NOT_OPEN while the database is not open; LGV_E_CANNOT_OPEN when the segment
// cannot be opened.

// FindObjectPath on the current segment (LGV_E_UNEXPECTED without any segment).
// useLookup picks the lookup dictionary, else the segment's own. length in
// bytes, or -1 / -2 for zero-terminated names (events/find_object.h). A
// read-only database refuses create with LGV_E_PROHIBITED.
[[nodiscard]] tResult FindObject(cEventDatabase* db, bool useLookup, uint32_t type, uint32_t flagAdjustment,
                                 const char16_t* name, int32_t length, bool create, uint64_t parentId, uint64_t* id);

// The full name of an object, rebuilt from its parents (object_name.h).
// buffer receives UTF-16 units, bufferSize is in bytes; *length gets the
// name's length in bytes, *type the object's type after links. All three
// outputs are optional, with the limits of BuildObjectName.
[[nodiscard]] tResult GetObjectName(cEventDatabase* db, uint64_t id, char16_t* buffer, uint32_t bufferSize,
                                    uint32_t* length, uint32_t flagAdjustment, uint8_t* type);

// Parent id, name hash and type of an object (each optional). An anonymous
// object has parent 0 and hash 0.
[[nodiscard]] tResult GetObjectInfo(cEventDatabase* db, uint64_t id, uint64_t* parentId, uint64_t* nameHash,
                                    uint8_t* type);

// The value of a keyed property. A buffer shorter than the value gets its
// first part and LGV_E_BUFFER_TOO_SMALL; *length gets the value's length once the key
// is found. LGV_E_NOT_FOUND when the object has no such property.
[[nodiscard]] tResult GetObjectProperty(cEventDatabase* db, uint64_t id, void* buffer, uint32_t bufferSize,
                                        uint32_t* length, uint32_t key);

// Sets a keyed property. LGV_E_DB_NOT_ATTACHED for a database never attached,
// LGV_E_PROHIBITED for a read-only one.
[[nodiscard]] tResult SetObjectProperty(cEventDatabase* db, uint64_t id, const void* value, uint32_t length,
                                        uint32_t key);

// ---- Segment forms (the caller holds the database lock) ----
// Each opens the segment if needed (failure: LGV_E_CANNOT_OPEN), picks the
// dictionary from the id's high word and runs the operation.

[[nodiscard]] tResult GetObjectName(cSegment* segment, uint64_t id, char16_t* buffer, uint32_t bufferSize,
                                    uint32_t* length, uint32_t flagAdjustment, uint8_t* type);
[[nodiscard]] tResult GetObjectInfo(cSegment* segment, uint64_t id, uint64_t* parentId, uint64_t* nameHash,
                                    uint8_t* type);
[[nodiscard]] tResult GetObjectProperty(cSegment* segment, uint64_t id, void* buffer, uint32_t bufferSize,
                                        uint32_t* length, uint32_t key);
[[nodiscard]] tResult SetObjectProperty(cSegment* segment, uint64_t id, const void* value, uint32_t length,
                                        uint32_t key);

// The dictionary of an open segment that an id's high word names: 0 the
// lookup dictionary, the segment's id its own; null for any other value.
cObjectDictionary* DictionaryForId(cSegment* segment, uint64_t id);

}  // namespace lgv
