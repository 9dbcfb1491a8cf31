// A database's segments read from its folder, read-only: which segments
// there are, how many whole records each holds, when each was made, and
// their records by position. `events` reads through this rather than through
// the service because an inspection's service keeps the list it loaded,
// while a follow must see the segments a live writer adds, drops and
// restarts after it started.
//
// Nothing here writes, creates or locks; files are opened O_RDONLY and
// O_NOFOLLOW. A segment is known by its id and its creation time (the birth
// time of its events.dat): after a purge the ids start again at 1, and only
// the time tells the new segment 1 from the old one.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace lgvcli {

struct SegmentInfo {
  uint32_t id = 0;
  uint32_t count = 0;    // whole records (a trailing partial one is not counted)
  uint64_t created = 0;  // 100-ns units since 1601 UTC; 0 when the system keeps no birth time
};

class SegmentFiles {
 public:
  SegmentFiles(std::string databaseFolder, uint32_t recordSize);
  ~SegmentFiles();
  SegmentFiles(const SegmentFiles&) = delete;
  SegmentFiles& operator=(const SegmentFiles&) = delete;

  // The segments that hold records, ascending: every id with a live
  // events.dat among the ids with own segment files (the engine's list,
  // which may have gaps: a segment whose events.dat was set aside as
  // damaged keeps its id but holds no records). Empty when the database
  // holds none. False with *error on a failure to list or examine the
  // folder.
  [[nodiscard]] bool List(std::vector<SegmentInfo>* out, std::string* error) const;

  // The first segment with records after id (ids only go up, with gaps).
  // False when there is none yet; *error set on a failure.
  [[nodiscard]] bool Next(uint32_t id, SegmentInfo* out, std::string* error) const;

  // One segment examined afresh. False when its events.dat is not there
  // (dropped, purged); *error set for any other failure.
  [[nodiscard]] bool Examine(uint32_t id, SegmentInfo* out, std::string* error) const;

  // Reads records [index, index + n) of segment id into buf (n × record
  // size bytes). *got: how many whole records were read (fewer when the
  // segment holds fewer, or is gone, or its header is damaged: reported on
  // stderr once). False with *error when the file is there but unreadable.
  [[nodiscard]] bool Read(uint32_t id, uint32_t index, uint32_t n, uint8_t* buf, uint32_t* got, std::string* error);

  uint32_t recordSize() const { return recordSize_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string EventsPath(uint32_t id) const;
  // Ids of the folder's own segment file names above `above`, ascending.
  [[nodiscard]] bool SegmentIds(uint32_t above, std::vector<uint32_t>* ids, std::string* error) const;
  // Keeps the last segment read open: a follow reads one segment again and
  // again. Also checks its header once per opening.
  [[nodiscard]] bool OpenSegment(uint32_t id, bool* missing, std::string* error);
  void CloseSegment();

  std::string folder_;
  uint32_t recordSize_;
  int fd_ = -1;
  uint32_t fdSegment_ = 0;
  uint64_t fdCreated_ = 0;
  std::set<uint32_t> warned_;  // segments whose damaged header was reported
};

}  // namespace lgvcli
