// The iLogvane interface: the methods a client calls on the service object.
//
// The slot order is part of the contract: a host reaches the methods through
// this table, so a method is never moved, removed or inserted in between.
//
// Rules every method keeps (a method says so where it differs):
//
// - Result codes. Every method returns a result code and throws nothing:
//   0 and positive values are success, negative ones failure (logvane/
//   result.h names them; ResultName gives the text). Below, each method lists
//   the codes it returns itself and when; beside them any method that touches
//   files may return the code of a failed file operation: LGV_E_CANNOT_OPEN a
//   segment or dictionary that cannot be opened, LGV_E_READ_FAILED a read that
//   failed or came short, LGV_E_WRITE_FAILED a write that failed, came short or was
//   refused, LGV_E_OUT_OF_MEMORY memory exhausted, and the host's codes for the OS
//   error (LGV_E_ACCESS_DENIED access denied, LGV_E_INSUFFICIENT_RESOURCES too many open files,
//   LGV_E_MEDIA_ERROR media error).
// - Threads. Every method may be called from any thread, concurrently with
//   every other method and with the flush message, on one service object.
//   Each works under the service lock, then its database's lock, then a
//   dictionary's lock (always in that order); calls on different databases
//   run side by side, calls on one database one after another. Close may
//   come while calls run: they finish, and later calls fail as below.
// - Lifecycle. Before Initialize and after Close no database is open: the
//   methods that use one answer LGV_E_DB_NOT_OPEN, except
//   OpenFixedDatabase and OpenNamedDatabase, which answer LGV_E_INVALID_STATE
//   "Invalid state", and GetDatabaseStats, which reports zeros.
// - Databases. A database index is 0..47 for a fixed database (0 is the
//   service's own, opened by Initialize; 1..47 are opened by
//   OpenFixedDatabase), 48..254 for a dynamic database handed out by
//   OpenNamedDatabase in this run, 255 (ALL_DATABASES) for all where a
//   method says so. A fixed index not yet opened answers LGV_E_DB_NOT_OPEN; a
//   dynamic index not handed out, or any index above 254 where 255 is not
//   allowed, LGV_E_INVALID_ARG.
// - Ids. 64-bit event and object ids travel as a low and a high 32-bit word;
//   the top 8 bits of the high word are the database index, the low 24 bits
//   the segment id (events; for objects 0 = the global dictionary), the low
//   word the record's index in its segment (events, from 0) or the object's
//   record number (objects, from 1). Methods given an id take the database
//   from its top byte. Object id low 2, high 0 (HOST_OBJECT_ALIAS) stands for
//   the host object in every object method. The index of a dynamic database
//   belongs to one run: its ids are valid only while it stays open.
// - Sizes are in bytes, also for char16_t buffers. Times are 100 ns units
//   since 1601-01-01 00:00 UTC; ages are whole seconds.
// - Memory. The caller owns every buffer it passes; no method keeps a
//   pointer to it after returning, and no method hands out memory the caller
//   must free, except the arrays of a structure object it fills (which
//   belong to that object and go with it).
// - Outputs. Pointer arguments for results ("out") may be null, unless a
//   method says otherwise; on failure their contents are unspecified unless
//   a method says what they hold.
// - Read-only. A service whose PROP_READ_ONLY was set to 1 before
//   Initialize answers LGV_E_PROHIBITED from everything that would
//   write: AddEvent, UpdateEvent, SetObjectProperty, SetObjectStruct,
//   FindObject(ByPath) with create, SetDatabaseLimit, PurgeDatabase, and the
//   opening of a database that does not exist (a database folder with
//   segment files but no segments.dat exists: it is read from its files).
//   A read-only service whose global dictionary cannot be opened (damaged
//   or missing) still starts; every object method given an id of the
//   global dictionary (segment id 0), and FindObject on database 0, then
//   answers LGV_E_CANNOT_OPEN.
#pragma once

#include <cstdint>

#include "logvane/result.h"

namespace tessel {
class iObj;
}

namespace logvane {

class iLogvane {
 public:
  // 0: Appends one record to a database and gives its event id.
  //   database  in   1..47 (opened) or a dynamic index. 0 answers LGV_E_NOT_SUPPORTED
  //                  "Not supported".
  //   record    in   the record's bytes.
  //   length    in   bytes at record: exactly the database's record size.
  //   eventId   out  on success: low word the record's index in its segment,
  //                  high word (database << 24) | segment id.
  // Before the append, a segment that reached a segment limit is closed and
  // a new one started, and segments past the database's own limits are
  // dropped, oldest first. After it, when the service byte budget is
  // reached, one segment goes: the oldest segment, aged in whole seconds, of
  // the member databases that hold two or more (fixed databases first; the
  // current segment never). That drop's failure is not reported here.
  // Returns 0; LGV_E_NOT_SUPPORTED for database 0; LGV_E_INVALID_ARG for an unknown dynamic
  // index; LGV_E_DB_NOT_OPEN for a fixed database not open; LGV_E_WRITE_FAILED when record
  // is null, length is not the record size, or the write fails; LGV_E_OUT_OF_SPACE
  // when segment ids are exhausted; LGV_E_UNEXPECTED when the database has no
  // segment to append to; LGV_E_PROHIBITED read-only.
  virtual tResult AddEvent(uint32_t database, const void* record, uint32_t length, uint64_t* eventId) = 0;

  // 1: Reads consecutive records, oldest first, from a position.
  //   database      in   the database, unless the position is an event id.
  //   positionLow,  in   where to start:
  //   positionHigh         high 0: low is the ordinal from the oldest record
  //                        kept (0 = the oldest);
  //                        high 0xFFFFFFFF: from the end, low read as a
  //                        negative 32-bit count (0xFFFFFFFD = the last three);
  //                        a count past the oldest starts at the oldest;
  //                        high with a top byte other than 0 and 0xFF: an event
  //                        id; its top byte names the database (database is
  //                        not used), its low 24 bits the segment, low the
  //                        index in that segment;
  //                        any other high: a segment id, low the index in it.
  //                      A segment id that is no longer kept reads as high 0
  //                      (ordinal low from the oldest record).
  //   buffer        out  required: receives the records back to back.
  //   bufferSize    in   bytes at buffer; give room for requested records.
  //   requested     in   the number of records wanted.
  //   countRead     out  the records delivered; set to 0 once the database is
  //                      found open, then to the count after each segment read.
  //   idList        in   optional structure object of type cObjectChain
  //                      (tessel::STRUCT_OBJECT_CHAIN): for each record
  //                      delivered one value is appended to its ancestors
  //                      array, the parent (database byte included) of the
  //                      object whose id lies at byte 8 of each 94-byte stretch
  //                      of the delivered bytes, 0 when there is none. The
  //                      array's memory is idList's; other objects are ignored.
  // Returns 0 when all requested records were delivered; 0x00000041 (a
  // success) when fewer were, because the end was reached or the buffer ran
  // out: records of the segment where the buffer ran out are then not
  // counted, though their bytes may have been written; LGV_E_INVALID_ARG for a null
  // buffer; LGV_E_DB_NOT_OPEN for a database not open; LGV_E_INDEX_BEYOND_RECORDS for an index past
  // the records of the named segment; LGV_E_UNEXPECTED reading from the end of a
  // database without segments.
  virtual tResult GetEvents(uint32_t database, uint32_t positionLow, uint32_t positionHigh, void* buffer,
                            uint32_t bufferSize, uint32_t requested, uint32_t* countRead, tessel::iObj* idList) = 0;

  // 2: Overwrites one record in place.
  //   idLow, idHigh  in  an event id as AddEvent gave it; segment id 0 means
  //                      the current segment.
  //   record, length in  the new bytes; length is exactly the record size.
  // Returns 0; LGV_E_OBJECT_NOT_FOUND when the segment is no longer kept; LGV_E_WRITE_FAILED when
  // the index is past the segment's records, length is not the record size,
  // record is null or the write fails; LGV_E_DB_NOT_OPEN, LGV_E_INVALID_ARG as for the
  // database; LGV_E_PROHIBITED read-only.
  virtual tResult UpdateEvent(uint32_t idLow, uint32_t idHigh, const void* record, uint32_t length) = 0;

  // 3: FindObject with no parent (parent id 0).
  virtual tResult FindObjectByPath(uint32_t database, uint32_t type, const void* name, int32_t nameSize,
                                   uint32_t create, uint32_t flagAdjust, uint64_t* objectId) = 0;

  // 4: The full name of an object, rebuilt from its parents with links
  //    followed; components are joined by '\' ('/' before a registry value).
  //   idLow, idHigh  in      the object; (2, 0) the host object; 0 an empty name.
  //   buffer         out     UTF-16 units of the name, then a zero unit when it
  //                          fits. A buffer shorter than the name gets its first
  //                          bufferSize bytes, no zero, and LGV_E_BUFFER_TOO_SMALL.
  //   bufferSize     in      bytes at buffer.
  //   length         in/out  the name's size in bytes without the zero, also
  //                          on LGV_E_BUFFER_TOO_SMALL. It is read before the call (point
  //                          it at a uint32_t), its value is not used.
  //   flagAdjust     in      adjusts the type's default flags (low 16 bits set,
  //                          high 16 bits cleared); 0x1000 follows volume links.
  //   type           out     the object's type after links.
  // With buffer null, bufferSize 0 and type null the call returns 0 at once
  // and writes nothing: to learn the length alone, also pass type.
  // Returns 0; LGV_E_BUFFER_TOO_SMALL as above; LGV_E_OBJECT_NOT_FOUND for an id of a segment that is
  // no longer kept or of another dictionary; LGV_E_READ_FAILED for a record number
  // past the dictionary's records; LGV_E_DAMAGED for a damaged parent chain or a
  // cycle of links; LGV_E_INVALID_SIZE for a name past 4 GiB; LGV_E_INVALID_ARG for buffer
  // null with bufferSize not 0.
  virtual tResult GetObjectName(uint32_t idLow, uint32_t idHigh, char16_t* buffer, uint32_t bufferSize,
                                uint32_t* length, uint32_t flagAdjust, uint32_t* type) = 0;

  // 5: The value of an object's keyed property.
  //   idLow, idHigh  in      the object ((2, 0) the host object).
  //   buffer         out     the value's bytes; may be null with bufferSize 0 to
  //                          ask for the length.
  //   bufferSize     in      bytes at buffer.
  //   length         in/out  the value's length in bytes once the key is found
  //                          (read before the call, its value not used).
  //   key            in      the property's 32-bit key.
  // Returns 0; LGV_E_BUFFER_TOO_SMALL with the first bufferSize bytes and the full length
  // when the buffer is shorter; LGV_E_NOT_FOUND when the object has no property
  // with that key; LGV_E_OBJECT_NOT_FOUND / LGV_E_READ_FAILED for an unknown object as in
  // GetObjectName; LGV_E_DAMAGED for a damaged property table.
  virtual tResult GetObjectProperty(uint32_t idLow, uint32_t idHigh, void* buffer, uint32_t bufferSize,
                                    uint32_t* length, uint32_t key) = 0;

  // 6: Sets (adds or replaces) an object's keyed property.
  //   data, length in  the value's bytes; a length of 0 stores an empty value.
  //   key          in  the property's 32-bit key.
  // The value is stored in the object's dictionary file; a replaced value's
  // space is zero-filled and not reused.
  // Returns 0; LGV_E_INVALID_SIZE for a value too long; LGV_E_OUT_OF_SPACE for a new key on
  // an object that has the most properties it can hold, or a full dictionary; LGV_E_OBJECT_NOT_FOUND /
  // LGV_E_READ_FAILED for an unknown object; LGV_E_PROHIBITED read-only.
  virtual tResult SetObjectProperty(uint32_t idLow, uint32_t idHigh, const void* data, uint32_t length,
                                    uint32_t key) = 0;

  // 7: Reads a structure from an object.
  //   target  in  required: a structure object (tessel::host::CreateStruct)
  //               that the caller owns. For type cObjectChain the chain of the
  //               object is filled and key is not used: its ancestors (database
  //               byte included) and their name hashes, from the object up to
  //               the nearest type-1 object; values are appended to the
  //               arrays, whose memory is target's. For any other type the
  //               property key is read and deserialized into target.
  // Returns 0; LGV_E_INVALID_ARG for a null target; LGV_E_NOT_FOUND without the property;
  // LGV_E_INVALID_SIGNATURE for damaged bytes, LGV_E_INVALID_VERSION for another format version,
  // LGV_E_INVALID_TYPE for a value of another type; LGV_E_DAMAGED for a cycle of parents.
  virtual tResult GetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* target, uint32_t key) = 0;

  // 8: Stores a structure object (all its fields, format version 3) as the
  //    object's property key. source stays the caller's.
  // Returns 0; LGV_E_INVALID_ARG for a null source; the codes of SetObjectProperty.
  virtual tResult SetObjectStruct(uint32_t idLow, uint32_t idHigh, tessel::iObj* source, uint32_t key) = 0;

  // 9: Counts of a database, or of all.
  //   database  in   an index, or 255 for the sum over fixed databases 1..47
  //                  and the dynamic ones.
  //   events    out  the records kept (32 bits: a larger count is cut).
  //   bytes     out  the size in bytes of its segments' files (events and
  //                  segment dictionaries).
  //   oldest    out  one database: the creation time of its oldest segment
  //                  (100 ns units since 1601), 0 without one; 255: the age in
  //                  seconds of the oldest segment of all.
  // A fixed database not open reports zeros. Returns 0; LGV_E_INVALID_ARG for an
  // unknown dynamic index.
  virtual tResult GetDatabaseStats(uint32_t database, uint32_t* events, uint64_t* bytes, uint64_t* oldest) = 0;

  // 10: Sets a limit of a database (or of all, or the service budget).
  //   database   in  an index, or 255 for databases 1..47 and every dynamic
  //                  one (database 0 has no limits).
  //   limitType  in  LIMIT_TOTAL_BYTES (bytes of the database; a database with
  //                  one is outside the service budget), LIMIT_OLDEST_AGE
  //                  (seconds), LIMIT_TOTAL_EVENTS, LIMIT_SEGMENT_BYTES,
  //                  LIMIT_SEGMENT_AGE (seconds), LIMIT_SEGMENT_EVENTS, and with
  //                  database 255 only LIMIT_SERVICE_BYTES (bytes of all
  //                  member databases together).
  //   valueLow,  in  the 64-bit value's halves; 0 means no limit.
  //   valueHigh
  // Limits hold for this run only (they are not stored) and act at once:
  // segments past them are dropped now. With 255, each database is set and
  // the last failure is returned.
  // Returns 0 (also for a fixed database not yet open); LGV_E_NOT_SUPPORTED for an
  // unknown type (or the service budget for one database); LGV_E_INVALID_ARG for an
  // unknown dynamic index; LGV_E_PROHIBITED read-only.
  virtual tResult SetDatabaseLimit(uint32_t database, uint32_t limitType, uint32_t valueLow, uint32_t valueHigh) = 0;

  // 11: Opens fixed database 1..47 in the subfolder named by its two
  //     upper-case hexadecimal digits, creating it when missing.
  //   recordSize  in  bytes of each record, 1..16 MiB. A database whose files
  //                   hold another record size is refused, never started
  //                   over: give the size the folder holds.
  // Returns 0; LGV_E_ALREADY_DONE when it is open (also for 0, which
  // Initialize opens); LGV_E_INVALID_ARG for an index above 47 or a record size of
  // 0; LGV_E_INVALID_SIZE for a record size other than the database's files hold
  // (LGV_E_PROHIBITED read-only); LGV_E_INVALID_TYPE when a symbolic link or another kind
  // of file stands where the database's folder or one of its files belongs;
  // LGV_E_INVALID_STATE before Initialize or after Close; LGV_E_PROHIBITED read-only and the
  // database does not exist.
  virtual tResult OpenFixedDatabase(uint32_t database, uint32_t recordSize) = 0;

  // 12: Deletes all events of a database (its segments' files) and starts it
  //     again with an empty segment; 255 purges every open database.
  // Only the files the engine makes are deleted; other files in the folder
  // stay. The database opens again whatever the deletion did.
  // Returns 0, or the code of opening the database again; LGV_E_DELETE_FAILED when a
  // file could not be deleted (the database then holds what is left, and a
  // level-300 trace line names the file and the reason); LGV_E_DB_NOT_OPEN for a
  // database not open (with 255: whenever some fixed database 1..47 is not
  // open; the others are purged all the same); LGV_E_INVALID_ARG for an unknown
  // dynamic index; LGV_E_PROHIBITED read-only.
  virtual tResult PurgeDatabase(uint32_t database) = 0;

  // 13: Finds an object by type and name, creating it (and the missing part
  //     of its path) when asked, and gives its id.
  //   database    in   0: the global dictionary every database shares; another
  //                    database: its current segment's own dictionary.
  //   type        in   0..255: 1 file, 2 folder, 3 registry key, 4 value,
  //                    20 drive, 22 volume, 24 hive, 27 network share, others
  //                    the caller's. File and key paths are split into a root
  //                    and one object per component; names compare regardless
  //                    of case and keep the case they were created with.
  //   name        in   UTF-16 text (char16_t units).
  //   nameSize    in   bytes at name; -2 up to the first zero unit, -1 up to the
  //                    first zero byte; 0 counts as -2 without create, and with
  //                    create and a null name makes a new anonymous object.
  //   create      in   nonzero: create what is missing.
  //   flagAdjust  in   adjusts the type's default flags (low 16 bits set, high
  //                    16 bits cleared).
  //   parentLow,  in   the object name is found below (0 = none; (2, 0) the
  //   parentHigh       host object).
  //   objectId    out  the id with the database byte; 0 on failure; the host
  //                    object comes back as (2, 0).
  // Returns 0; LGV_E_OBJECT_NOT_FOUND when create is 0 and the object or a part of its
  // path does not exist; LGV_E_INVALID_ARG for another negative nameSize or a null
  // name; LGV_E_INVALID_SIZE for a name too long; LGV_E_HASH_ZERO when the name's hash is
  // 0; LGV_E_UNSPECIFIED for a name with neither root nor component; LGV_E_OUT_OF_SPACE for
  // a full dictionary; LGV_E_UTF8_CONVERSION for a name that cannot be converted;
  // LGV_E_UNEXPECTED for a database without a segment; LGV_E_PROHIBITED read-only with
  // create.
  virtual tResult FindObject(uint32_t database, uint32_t type, const void* name, int32_t nameSize, uint32_t create,
                             uint32_t flagAdjust, uint32_t parentLow, uint32_t parentHigh, uint64_t* objectId) = 0;

  // 14: Opens (or finds) the dynamic database of a name, in the report
  //     folder's subfolder of that name, and gives its index for this run.
  //   name        in   required: zero-terminated UTF-16, a single folder name
  //                    (no separator, not "." or "..").
  //   recordSize  in   bytes of each record, not 0; not used when the name is
  //                    open already.
  //   index       out  required: 48..254; the same name gives the same index.
  //                    Meaningful only on success.
  // An existing folder of that name is taken only when it holds segments.dat,
  // or nothing but the files the engine makes.
  // Returns 0; LGV_E_INVALID_ARG for a null argument, a name that is no folder name,
  // or a record size of 0; LGV_E_FOUND when a folder of that name holds
  // files that are not a database's; LGV_E_INVALID_SIZE for a record size other than
  // the database's files hold; LGV_E_INVALID_INDEX when all 207 indexes are taken;
  // LGV_E_INVALID_STATE before Initialize or after Close; LGV_E_PROHIBITED read-only and the
  // database does not exist.
  virtual tResult OpenNamedDatabase(const char16_t* name, uint32_t recordSize, uint32_t* index) = 0;

  // 15: The first object of a database's segment dictionaries (oldest segment
  //     first, each in its tree order); the global dictionary is not walked.
  //   objectId  out  required: the id with the database byte.
  // Returns 0; LGV_E_OBJECT_NOT_FOUND when there is none; LGV_E_INVALID_ARG for a null objectId.
  virtual tResult GetFirstObjectId(uint32_t database, uint64_t* objectId) = 0;

  // 16: The object after prev in the walk of GetFirstObjectId.
  //   prevLow, prevHigh  in   the previous id as the walk gave it.
  //   objectId           out  required: the next id.
  // Returns 0; LGV_E_OBJECT_NOT_FOUND at the end (also when the walk would not move
  // forward); LGV_E_INVALID_ARG when prev's segment is no longer kept or objectId is
  // null.
  virtual tResult GetNextObjectId(uint32_t prevLow, uint32_t prevHigh, uint64_t* objectId) = 0;

 protected:
  ~iLogvane() = default;
};

}  // namespace logvane
