// Read-only inspection of a report folder: what is on disk, as the files
// themselves say it, without a service, a lock or a single write.
//
// The command line's reading commands (verify, disk-usage, the database and
// segment lists, the global dictionary's objects) stand on this. Every
// function here opens files O_RDONLY | O_NOFOLLOW, never creates, renames,
// truncates or locks anything, and may run beside a live writer: a file
// that grows while it is read is judged by what was read, a file that goes
// while listed is left out.
//
// The bytes are the engine's (the format headers under src/: record file,
// segments.dat, index, object records, data file), so the reader here and
// the writer can never disagree about a layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "logvane/result.h"

namespace logvane::survey {

// One file of a report folder or database folder.
struct FileEntry {
  std::string name;       // as listed, no folder
  uint64_t bytes = 0;     // apparent size (st_size)
  uint32_t mode = 0;      // permission bits (st_mode & 07777)
  bool setAside = false;  // "<own name>.damaged[.N]": kept evidence of damage
  bool own = false;       // a name the engine makes (live or set aside)
};

// One segment, from its own files.
struct SegmentEntry {
  uint32_t id = 0;
  bool hasEvents = false;     // a live %08X_events.dat is there
  uint32_t recordSize = 0;    // from its events.dat header; 0 when unreadable
  uint64_t records = 0;       // whole records in events.dat
  int64_t created = 0;        // Unix seconds: creation (birth, else change) time of events.dat; 0 unknown
  uint64_t bytes = 0;         // live own files
  uint64_t setAsideBytes = 0; // set-aside own files
  std::vector<FileEntry> files;  // every own file of the segment, live and set aside, by name
};

// One database folder: fixed (00..2F) or dynamic (any other name) holding a
// segments.dat, or segment files of ours whose segments.dat is missing (the
// service rebuilds it from them; headerValid is then false).
struct DatabaseEntry {
  bool dynamic = false;
  uint32_t fixedIndex = 0;  // when !dynamic
  std::string name;         // folder name: "05" or the dynamic name
  std::string path;         // report folder + "/" + name
  uint32_t mode = 0;        // permission bits of the folder
  bool headerValid = false; // segments.dat has magic, 12 bytes and a record size 1..16 MiB
  uint32_t firstSegment = 0;
  uint32_t recordSize = 0;  // segments.dat's when valid, else the most common events.dat's, else 0
  std::vector<SegmentEntry> segments;  // ascending id
  std::vector<FileEntry> otherFiles;   // segments.dat (and its set-aside copies), foreign files
  uint64_t bytes = 0;          // every regular file of the folder, live own
  uint64_t setAsideBytes = 0;  // set-aside files
  uint64_t foreignBytes = 0;   // files whose names the engine never makes
  uint64_t records = 0;        // sum over segments
};

struct FolderEntry {
  std::string path;
  uint32_t mode = 0;
  std::vector<FileEntry> globalFiles;  // g_obj*.dat and their set-aside copies
  uint64_t globalBytes = 0;            // live global dictionary files
  uint64_t globalSetAsideBytes = 0;
  std::vector<FileEntry> otherFiles;   // every other regular file of the report folder itself
  uint64_t otherBytes = 0;
  std::vector<DatabaseEntry> databases;  // fixed by index, then dynamic by name
};

// Lists the report folder and every database in it. withSegments false
// leaves segments empty (a cheaper listing for choosing databases).
// 0; 0x80000041-style codes of the failing read (LGV_E_NOT_FOUND when the
// folder is missing, LGV_E_READ_FAILED otherwise).
[[nodiscard]] tResult ListFolder(const std::string& reportFolder, bool withSegments, FolderEntry* out);

// Reads count records of segment segmentId from position first (from 0)
// of a database listed above. *got is how many were whole in the file.
[[nodiscard]] tResult ReadRecords(const DatabaseEntry& db, uint32_t segmentId, uint64_t first, uint32_t count,
                                  std::vector<uint8_t>* out, uint32_t* got);

// One object of a dictionary, as stored.
struct ObjectEntry {
  uint64_t id = 0;       // record number | dictionary id << 32 (the top byte is not set here)
  uint32_t type = 0;
  uint64_t parent = 0;   // as stored
  uint64_t nameHash = 0;
  bool utf8 = false;     // stored name form
  uint8_t nameFlags = 0; // as stored (bit 0: UTF-8)
  uint32_t nameBytes = 0;  // bytes of the stored name; 0 for an anonymous object
  std::u16string name;   // this object's own name component; empty when none or unreadable
  uint32_t propertyCount = 0;
};

// The files of one dictionary: the global one (prefix "g_") or a segment's
// ("%08X_"), in folder.
struct DictionaryFiles {
  std::string folder;
  std::string prefix;
  uint32_t dictionaryId = 0;  // 0 global, else the segment id
};

DictionaryFiles GlobalDictionary(const std::string& reportFolder);
DictionaryFiles SegmentDictionary(const DatabaseEntry& db, uint32_t segmentId);

// Calls visit for every record of the dictionary in record order; stops
// when visit returns false. 0, LGV_E_NOT_FOUND without a record file,
// LGV_E_READ_FAILED, or 0x800000D8 for a record file whose header is not a
// 29-byte "PLDB" one.
[[nodiscard]] tResult WalkDictionary(const DictionaryFiles& dict, const std::function<bool(const ObjectEntry&)>& visit);

// Record number (from 1) of the dictionary: the object as stored. 0;
// LGV_E_NOT_FOUND without a record file; LGV_E_OBJECT_NOT_FOUND for a number
// of 0 or past the records; LGV_E_DAMAGED for a header that is not a
// 29-byte "PLDB" one; LGV_E_READ_FAILED.
[[nodiscard]] tResult ReadObject(const DictionaryFiles& dict, uint32_t number, ObjectEntry* out);

// The path of a dictionary's record file (objid.dat).
std::string RecordFilePath(const DictionaryFiles& dict);

// A problem verify found: which file, at which byte offset, what is wrong.
struct Problem {
  std::string file;    // path
  uint64_t offset = 0;
  std::string what;
};

// What verify saw.
struct VerifyReport {
  std::vector<Problem> problems;     // damage of the live folder
  std::vector<FileEntry> setAside;   // kept evidence, with the folder in name (e.g. "05/00000003_events.dat.damaged")
  uint64_t filesChecked = 0;
  uint64_t bytesChecked = 0;
};

struct VerifyOptions {
  bool global = true;                 // the global dictionary
  std::vector<std::string> databases; // folder names to check; empty: all
  bool allDatabases = true;
  // Called now and then with bytes read so far and the total to read.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Checks every file against its format. Never writes. 0 whatever it finds
// (problems are in the report); a failure code only when the folder itself
// cannot be listed.
[[nodiscard]] tResult Verify(const std::string& reportFolder, const VerifyOptions& options, VerifyReport* out);

}  // namespace logvane::survey
