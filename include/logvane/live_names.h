// Full names of objects, read from the dictionary files as they are on
// disk now: the one resolver behind every name the command line prints or
// ships for a record (JSON, CSV, text, shipped bodies).
//
// A reader beside a live writer sees objects that were made after it
// started: a dictionary loaded once would not name them. Here an id is
// looked up in the dictionary its id names (the global one for dictionary
// id 0, else the segment's), and an object past what was read before is
// read afresh from the files. The order is the one a writer's crash
// safety makes sound: a writer appends the name (data file), then the
// record (record file), then the index slot; a reader reads the record it
// needs, then the name the record points to, so a whole record always has
// its name on disk. No index slot is needed to go from an id to a name.
//
// A name is null only when the object does not exist after that re-read
// (its dictionary is gone with its segment, its number is past the records
// written, its record or name is damaged); the reason is counted, and the
// first time a reason is met the report callback hears of it. Nothing here
// fails a run.
//
// Read-only: files are opened O_RDONLY | O_NOFOLLOW, nothing is locked or
// written. Not thread-safe: one resolver per reading thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace logvane::survey {

class LiveNames {
 public:
  // reportFolder holds the global dictionary; databaseFolder the segments
  // of the database whose records name the objects. fixedIndex: the
  // database's index when it is fixed (0..47), -1 for a dynamic one (whose
  // index belongs to the writer's run, so every dynamic index is taken for
  // its own).
  LiveNames(std::string reportFolder, std::string databaseFolder, int fixedIndex);
  ~LiveNames();
  LiveNames(const LiveNames&) = delete;
  LiveNames& operator=(const LiveNames&) = delete;

  // Called once per reason, the first time an object cannot be named for
  // it, with the id and the reason ("object 0500000003:00000007: segment 3's
  // dictionary is gone").
  void OnFirstMiss(std::function<void(uint64_t id, const std::string& reason)> report) {
    onFirstMiss_ = std::move(report);
  }

  // The full name (UTF-8) of the object, as GetObjectName rebuilds it
  // (parents joined by their separators, links of registry keys and volume
  // roots followed); null when it cannot be had (see above). The pointer
  // stays valid until the next call.
  const std::string* Name(uint64_t id);

  // The type (logvane/constants.h) of an object that Name just named (its
  // name stays cached until the next call of Name); 0 for any other id.
  uint32_t Type(uint64_t id);

  // Keeps the dictionary of segment segmentId open while the follower reads
  // that segment, so that a drop of the segment while it is read leaves its
  // names readable; the previous pin is let go. A segment made again under
  // the same id (a purge) is seen as another file and read afresh: by its
  // creation time when given (created, 0 when unknown), else by its file.
  void Pin(uint32_t segmentId, uint64_t created = 0);

  // Objects that could not be named, by reason (what a run's summary says).
  const std::map<std::string, uint64_t>& misses() const { return misses_; }
  uint64_t missCount() const;

 private:
  struct Dictionary;
  struct Object;
  Dictionary* DictionaryOf(uint32_t dictionaryId, std::string* reason);
  bool Reopen(Dictionary* d, std::string* reason);
  // The object, cached until the dictionary is read afresh; null with *reason.
  const Object* ReadObject(Dictionary* d, uint32_t number, std::string* reason);
  struct Parts;
  bool LinkOf(Dictionary* d, const Object& o, uint64_t* link);
  struct Named {
    std::string name;
    uint8_t type = 0;
  };
  const Named* Lookup(uint64_t id);
  bool Build(uint64_t id, std::u16string* name, uint8_t* type, std::string* reason);
  void Miss(uint64_t id, const std::string& reason);

  std::string reportFolder_;
  std::string databaseFolder_;
  int fixedIndex_;
  std::map<uint32_t, std::unique_ptr<Dictionary>> dictionaries_;  // by dictionary id (0: the global one)
  uint32_t pinned_ = 0;                                           // 0: none
  std::unordered_map<uint64_t, Named> names_;  // id -> full name and type; bounded, dropped whole when full
  // The file each dictionary's names were read from (device, inode), kept
  // while its descriptor is let go.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> identities_;
  std::map<uint32_t, uint64_t> createdOf_;  // segment id -> its creation time, as pinned
  void ForgetNamesOfAnother(uint32_t dictionaryId, uint64_t device, uint64_t inode);
  void DropNamesOf(uint32_t dictionaryId);
  std::string scratch_;
  std::map<std::string, uint64_t> misses_;
  std::function<void(uint64_t, const std::string&)> onFirstMiss_;
};

}  // namespace logvane::survey
