// Read-only inspection of a report folder: what is on disk, as the files
// themselves say it, without a service, a lock or a single write.
//
// The command line's reading commands (verify, disk-usage, the database and
// segment lists, the global dictionary's objects, events and its follow,
// the shipper) stand on this, and so does its choice of the record size of
// an existing database: the tools keep no file reader of their own. Every
// function here opens files O_RDONLY | O_NOFOLLOW, never creates, renames,
// truncates or locks anything, and may run beside a live writer: a file
// that grows while it is read is judged by what was read, a file that goes
// while listed is left out.
//
// The bytes are the engine's (the format headers under src/: record file,
// segments.dat, index, object records, data file) and so are the rules
// that judge them (the record size a database has), so the reader here and
// the writer can never disagree about a layout.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
  bool kept = false;      // a kept name of ours the tools write (record_layout.lvl, limits.lvl); never own
  // A live events.dat of its header alone beside a set-aside copy of it:
  // the empty file the engine leaves in place of a set-aside events.dat
  // (docs/segments.md), never appended to. Own, never set aside.
  bool standIn = false;
};

// One segment, from its own files.
struct SegmentEntry {
  uint32_t id = 0;
  bool hasEvents = false;        // a live %08X_events.dat is there
  uint32_t recordSize = 0;       // from its events.dat header; 0 when unreadable
  uint64_t records = 0;          // whole records in events.dat
  int64_t created = 0;           // Unix seconds: creation (birth, else change) time of events.dat; 0 unknown
  uint64_t bytes = 0;            // live own files
  uint64_t setAsideBytes = 0;    // set-aside own files
  std::vector<FileEntry> files;  // every own file of the segment, live and set aside, by name
  // Files at the top of the folder that no writer made as a segment (a
  // look-alike planted at a high id, files above the newest live
  // events.dat: docs/segments.md): listed with their files and bytes, but
  // their records are not counted and no reader reads them.
  bool noSegment = false;
};

// One database folder: fixed (00..2F) or dynamic (any other name) holding a
// segments.dat, or segment files of ours whose segments.dat is missing (the
// service rebuilds it from them; headerValid is then false).
struct DatabaseEntry {
  bool dynamic = false;
  uint32_t fixedIndex = 0;   // when !dynamic
  std::string name;          // folder name: "05" or the dynamic name
  std::string path;          // report folder + "/" + name
  uint32_t mode = 0;         // permission bits of the folder
  bool headerValid = false;  // segments.dat has magic, 12 bytes and a record size 1..16 MiB
  uint32_t firstSegment = 0;
  uint32_t recordSize = 0;             // segments.dat's when valid, else the most common events.dat's, else 0
  std::vector<SegmentEntry> segments;  // in the order of the segments: ascending id, or ring order (docs/segments.md)
  std::vector<FileEntry> otherFiles;   // segments.dat (and its set-aside copies), foreign files
  uint64_t bytes = 0;                  // every regular file of the folder, live own
  uint64_t setAsideBytes = 0;          // set-aside files
  uint64_t keptBytes = 0;              // kept files of ours (the layout and limits files)
  uint64_t foreignBytes = 0;           // files whose names are neither own nor kept
  uint64_t records = 0;                // sum over segments
};

struct FolderEntry {
  std::string path;
  uint32_t mode = 0;
  std::vector<FileEntry> globalFiles;  // g_obj*.dat and their set-aside copies
  uint64_t globalBytes = 0;            // live global dictionary files
  uint64_t globalSetAsideBytes = 0;
  std::vector<FileEntry> otherFiles;  // every other regular file of the report folder itself
  uint64_t otherBytes = 0;
  std::vector<DatabaseEntry> databases;  // fixed by index, then dynamic by name
};

// True for a name the engine makes or keeps in a report or database folder:
// an own name, live or set aside, or a kept one (the record layout file, the
// limits file, and their new files). Everything else in a folder belongs to
// someone else.
bool IsEngineFileName(const char* name);

// True when the folder holds any one of the global dictionary's live files
// (of any kind, not followed): what marks a report folder. One of them
// damaged or gone leaves the folder what it is.
bool HoldsGlobalDictionary(const std::string& reportFolder);

// True when a file of this name and size is a segment's events.dat (live
// or set aside) with bytes past its header: a database with events in it.
bool HoldsEventBytes(const char* name, uint64_t bytes);

// Lists the report folder and every database in it. withSegments false
// leaves segments empty (a cheaper listing for choosing databases).
// 0; LGV_E_OUT_OF_MEMORY-style codes of the failing read (LGV_E_NOT_FOUND when the
// folder is missing, LGV_E_READ_FAILED otherwise).
[[nodiscard]] tResult ListFolder(const std::string& reportFolder, bool withSegments, FolderEntry* out);

// Reads count records of segment segmentId from position first (from 0)
// of a database listed above. *got is how many were whole in the file.
[[nodiscard]] tResult ReadRecords(const DatabaseEntry& db, uint32_t segmentId, uint64_t first, uint32_t count,
                                  std::vector<uint8_t>* out, uint32_t* got);

// The record size of a database as the files say it: segments.dat's
// header read alone, then the rule the service's open applies to it and the
// events.dat headers. A command that opens an existing database asks for
// DatabaseRecordSize, which is one the service accepts; asking for another
// is refused rather than taken as a reason to start afresh.
struct SegmentsHeader {
  enum class State {
    kMissing,     // no segments.dat: the database does not exist
    kValid,       // magic "SDBH" and a record size from 1 to the maximum
    kDamaged,     // shorter than 12 bytes, another magic, or a record size of 0 or beyond the maximum
    kUnreadable,  // exists but cannot be opened or read (errnoValue says why)
  };
  State state = State::kMissing;
  uint32_t firstSegmentId = 0;
  uint32_t recordSize = 0;
  int errnoValue = 0;
};

// segments.dat of the database folder.
SegmentsHeader ReadSegmentsHeader(const std::string& databaseFolder);

// The record size most of the folder's live events.dat headers give, 0 when
// none gives one.
uint32_t RecordSizeOfSegmentFiles(const std::string& databaseFolder);

// The record size the service takes the database to have: the header's
// unless the newest events.dat and most of them contradict it, the files'
// when the header is not valid; 0 when neither can say.
uint32_t DatabaseRecordSize(const std::string& databaseFolder, const SegmentsHeader& header);

// A segment that holds records, as a reader beside a live writer sees it.
// A segment is known by its id and its creation time: after a purge the ids
// start again at 1, and only the time tells the new segment 1 from the old.
struct SegmentInfo {
  uint32_t id = 0;
  uint32_t count = 0;    // whole records (a trailing partial one is not counted)
  uint64_t created = 0;  // birth time of events.dat, 100-ns units since 1601 UTC; 0 when the system keeps none
};

// Reads a database's segments straight from its files, for a reader that
// must see the segments a live writer adds, drops and makes again after it
// started (a service keeps the list it loaded). A reader that goes forward
// through the segments uses the Follower (logvane/follower.h), which lists
// the folder once; this serves listings with counts and reads by position. Nothing here writes,
// creates or locks; files are opened O_RDONLY | O_NOFOLLOW. The list comes
// from the file names, never from segments.dat, as the service rebuilds it
// from them.
//
// Every call clears *error and sets it ("<path>: <reason>") exactly when it
// answers LGV_E_READ_FAILED. Not thread-safe: one reader per thread.
class SegmentReader {
 public:
  SegmentReader(std::string databaseFolder, uint32_t recordSize);
  ~SegmentReader();
  SegmentReader(const SegmentReader&) = delete;
  SegmentReader& operator=(const SegmentReader&) = delete;

  // Called once per segment whose events.dat has a header that is not one
  // of recordSize records (damaged, or of another size), with its path;
  // Read then gives none of its records. A file still empty (made a moment
  // ago) is not reported.
  void OnDamagedHeader(std::function<void(const std::string& path)> report) { onDamaged_ = std::move(report); }

  // The segments with a live events.dat, ascending: the ids of the folder's
  // own segment file names (which may have gaps: a segment whose events.dat
  // was set aside keeps its id but holds no records). Empty, and 0, for a
  // database folder that is not there.
  [[nodiscard]] tResult List(std::vector<SegmentInfo>* out, std::string* error) const;

  // Segment id examined afresh. LGV_E_NOT_FOUND when its events.dat is not
  // there (dropped, purged) or is no regular file.
  [[nodiscard]] tResult Examine(uint32_t id, SegmentInfo* out, std::string* error) const;

  // Reads records [index, index + n) of segment id into buf (n x record
  // size bytes). *got: how many whole records were read, fewer when the
  // segment holds fewer, is gone, or its header is not one of this record
  // size (0 then; see OnDamagedHeader). LGV_E_READ_FAILED only when the file
  // is there but cannot be read. The last segment read stays open: a follow
  // reads one segment again and again; a purge that makes the id anew is
  // seen (another file under the name, or another creation time) and the
  // new file opened, also where the system keeps no birth times.
  [[nodiscard]] tResult Read(uint32_t id, uint32_t index, uint32_t n, uint8_t* buf, uint32_t* got, std::string* error);

  uint32_t recordSize() const { return recordSize_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string EventsPath(uint32_t id) const;
  [[nodiscard]] tResult SegmentIds(uint32_t above, std::vector<uint32_t>* ids, std::string* error) const;
  // 0 with the file open as fd_; LGV_E_NOT_FOUND when missing or its header
  // is not ours; LGV_E_READ_FAILED.
  [[nodiscard]] tResult OpenSegment(uint32_t id, std::string* error);
  void CloseSegment();

  std::string folder_;
  uint32_t recordSize_;
  int fd_ = -1;  // events.dat of fdSegment_, or -1
  uint32_t fdSegment_ = 0;
  uint64_t fdCreated_ = 0;
  uint64_t fdDevice_ = 0;  // with fdInode_: the file fd_ reads, told from one made anew under its name
  uint64_t fdInode_ = 0;
  std::vector<uint32_t> warned_;  // segments whose header was reported
  std::function<void(const std::string&)> onDamaged_;
};

// Whether the segment a reader holds, known as (id, created), is the one
// found now under that id: the same id and the same creation time. A time
// of 0 on either side is one the system did not keep (a cursor written
// where there are no birth times, a file system that gives none) and
// contradicts nothing, so the id alone decides; another file made under the
// name while one is held open is told by SegmentReader::Read itself. Every
// reader that follows a database by cursor asks this, so that none resumes
// where another would start over.
bool SameSegment(uint32_t id, uint64_t created, const SegmentInfo& now);

// True when segment id `later` lies ahead of `earlier` in the ring of ids
// (1 .. MAX_SEGMENT_ID, then 1 again: docs/segments.md), by less than half of
// it: 5 follows 4, and 1 follows 0xFFFFFF (the ids went on below after the
// last one), while 0xFFFFFF does not follow 1. For two positions a writer
// handed out near each other, as a collector compares them; a purge, which
// starts the ids again at 1, is told apart by creation times, not by this.
bool SegmentIdFollows(uint32_t later, uint32_t earlier);

// Where a reader that stood in segment (id, created) goes on, given the
// segments there now (List). Ids only go up, except that a purge starts
// them at 1 again: the database was made again (restarted) when the id is
// there with another creation time, or a lower id was made after it; then
// the segments made after it come next, lowest id first. Otherwise the
// segment was dropped or finished, and the next higher id comes next. A
// lower id made before it is an old segment a purge in progress has not
// deleted yet. Without creation times a lower id means a restart. Id 0
// stands before every segment: the first one comes next. Ids compare in
// ring order from ringStart (1: as numbers; a listing whose ids went on
// below after the last one, MAX_SEGMENT_ID, starts at its first id).
struct Successor {
  const SegmentInfo* segment = nullptr;  // into the list; null when none is there yet
  bool restarted = false;
};
Successor SegmentAfter(const std::vector<SegmentInfo>& list, uint32_t id, uint64_t created, uint32_t ringStart = 1);

// One object of a dictionary, as stored.
struct ObjectEntry {
  uint64_t id = 0;  // record number | dictionary id << 32 (the top byte is not set here)
  uint32_t type = 0;
  uint64_t parent = 0;  // as stored
  uint64_t nameHash = 0;
  bool utf8 = false;       // stored name form
  uint8_t nameFlags = 0;   // as stored (bit 0: UTF-8)
  uint32_t nameBytes = 0;  // bytes of the stored name; 0 for an anonymous object
  std::u16string name;     // this object's own name component; empty when none or unreadable
  uint32_t propertyCount = 0;
  // The id its link property names (an object that stands for it in its
  // full name), for registry keys and volume roots; 0 for none.
  uint64_t link = 0;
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
// LGV_E_READ_FAILED, or LGV_E_DAMAGED for a record file whose header is not a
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
  std::string file;  // path
  uint64_t offset = 0;
  std::string what;
};

// What verify saw.
struct VerifyReport {
  std::vector<Problem> problems;    // damage of the live folder
  std::vector<FileEntry> setAside;  // kept evidence, with the folder in name (e.g. "05/00000003_events.dat.damaged")
  std::vector<FileEntry> standIns;  // empty events.dat left for a set-aside one, named the same way
  uint64_t filesChecked = 0;
  uint64_t bytesChecked = 0;
  uint64_t objectsChecked = 0;  // object records of the dictionaries checked (padding included)
};

struct VerifyOptions {
  bool global = true;                  // the global dictionary
  std::vector<std::string> databases;  // folder names to check; empty: all
  bool allDatabases = true;
  // Called now and then with bytes read so far and the total to read; the
  // report's counts are up to date at each call.
  std::function<void(uint64_t done, uint64_t total)> progress;
};

// Checks every file against its format. Never writes. 0 whatever it finds
// (problems are in the report); a failure code only when the folder itself
// cannot be listed.
[[nodiscard]] tResult Verify(const std::string& reportFolder, const VerifyOptions& options, VerifyReport* out);

}  // namespace logvane::survey
