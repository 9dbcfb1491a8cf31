// Stores the events the reading thread queued, one watch record each
// (watch_record.h), the paths as file and folder objects of the database's
// own dictionaries.
//
// A store that fails (a full disk, a file that cannot be made) never ends
// the run: the failure is said once on stderr, the events that arrive
// meanwhile are counted and dropped, and storing is tried again with a
// back-off (kFirstRetry doubling up to kLastRetry). The first store that
// works again is one record of kind lost whose size field holds the number
// of events not stored and whose u32 at offset 20 holds the seconds the
// stores failed for; the summary line says the same.
//
// Thread: the storing thread only (the one that owns the session).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "database.h"
#include "session.h"
#include "watch/folder_handles.h"
#include "watch/inotify_source.h"
#include "watch/recent_objects.h"
#include "watch/watch_record.h"

namespace lgvcli::watch {

class Recorder {
 public:
  static constexpr std::chrono::milliseconds kFirstRetry{100};
  static constexpr std::chrono::milliseconds kLastRetry{30000};

  Recorder(Session& session, const OpenedDatabase& db) : session_(session), db_(db) {}

  // Stores one event, or counts it as lost while stores fail. Records are
  // gathered and stored kChunk at a time in one AddEvents (one write where
  // they fall in one segment); ev must stay as it is until the next Tick,
  // which stores what is gathered.
  void Record(const FileEvent& ev);
  // After each batch of events: stores what Record gathered, then tries the
  // pending lost record once its back-off is over, so that a quiet folder
  // still says when storing works again.
  void Tick();

  std::string Summary(bool interrupted) const;
  uint64_t recorded() const { return recorded_; }
  uint64_t overflows() const { return byKind_[uint16_t(EventKind::kOverflow)]; }
  // Events not stored, and failures of storing, the one going on included.
  uint64_t lostEvents() const { return lostTotal_ + lost_; }
  uint64_t lostTimes() const { return failures_ + (failing_ ? 1 : 0); }
  // Unix seconds of the failure going on; 0 when storing works.
  uint64_t failingSince() const { return failing_ ? failedSinceUnix_ : 0; }

 private:
  using Clock = std::chrono::steady_clock;

  // Records gathered per AddEvents; after a rotation as many go one at a
  // time.
  static constexpr uint32_t kChunk = 16;

  // Builds ev's record, its objects found, as the next pending one; false
  // with *failure naming the call and code.
  [[nodiscard]] bool Prepare(const FileEvent& ev, std::string* failure);
  [[nodiscard]] bool FindObjects(uint8_t* rec, const FileEvent& ev, const std::string& otherPath, std::string* failure);
  // Stores the pending records; false when a store failed (counted, said).
  bool FlushPending();
  [[nodiscard]] bool Settle(uint32_t i, bool* rotated, std::string* failure);
  [[nodiscard]] bool StoreRecord(uint8_t* rec, const FileEvent& ev, const std::string& otherPath, std::string* failure);
  [[nodiscard]] bool StoreLost(std::string* failure);
  // True while stores are failing and the next try is not due yet.
  bool Waiting() const { return failing_ && Clock::now() < nextTry_; }
  void Failed(const std::string& failure);
  std::string OtherPath(const FileEvent& ev);
  [[nodiscard]] bool FindPath(const std::string& path, bool folder, uint64_t* id, std::string* failure);
  [[nodiscard]] bool FindProgram(const std::string& path, uint64_t* id, std::string* failure);

  Session& session_;
  const OpenedDatabase& db_;
  uint64_t recorded_ = 0;
  std::array<uint64_t, kKindCount> byKind_{};
  std::unordered_map<uint32_t, std::string> movedFrom_;  // move cookie -> the old name
  uint32_t segment_ = 0;  // the segment of the last event stored; its objects are the ones found
  // Program path -> its object in segment_, so that each program is looked
  // up once per segment.
  std::unordered_map<std::string, uint64_t> programs_;
  // The objects of segment_ found last by path; cleared with programs_.
  RecentObjects recent_;
  // The folders of the last close-writes, their sizes read by name in them.
  FolderHandles folders_;

  // The records gathered and not stored yet, back to back, and what each
  // needs to find its objects again after a rotation.
  struct Pending {
    const FileEvent* ev;
    std::string otherPath;
  };
  std::vector<uint8_t> chunk_;
  std::vector<Pending> pending_;
  std::vector<uint64_t> ids_;
  // Records still to store one at a time after a rotation; the run starts
  // so, since the segments' size is not known yet.
  uint32_t singleLeft_ = kChunk;

  // Stores failing: since when, how many events not stored, when to try.
  bool failing_ = false;
  Clock::time_point failedSince_{};
  uint64_t failedSinceUnix_ = 0;
  Clock::time_point nextTry_{};
  std::chrono::milliseconds backoff_{kFirstRetry};
  uint64_t lost_ = 0;       // events not stored in the current failure
  uint64_t lostTotal_ = 0;  // in every failure of the run
  uint64_t failures_ = 0;   // failures that ended (lost records stored)
};

}  // namespace lgvcli::watch
