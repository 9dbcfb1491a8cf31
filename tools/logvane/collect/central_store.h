// The central report folder of a collector: one database per source (named
// by central_name.h) holding the shipped records with their objects found or
// made in its own segment dictionaries, the "gaps" database, and beside each
// source database its source file (source_state.h).
//
// A batch of messages goes through it in three steps, in this order:
//   Classify  each message, in delivery order: store it, or drop it as one
//             stored already (its source place is one stored or planned:
//             stored_positions.h), or refuse it (not ours: *why);
//   Store     the planned ones: BeginBatch writes each source's pending list,
//             then StoreNext appends them one by one (a failure - a full disk
//             - leaves the rest to be tried again);
//   Commit    flushes the folder; each source's new places are what
//             its file already says (pending after the tail, all stored),
//             written down as such by its next batch or by SaveStates.
// Only after Commit may the messages be acknowledged.
//
// Not thread-safe: one collector thread uses it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collect/central_name.h"
#include "collect/shipped_message.h"
#include "collect/source_state.h"
#include "database.h"
#include "limit_setting.h"
#include "recorded_limits.h"
#include "session.h"

namespace lgvcli::collect {

struct CollectCounts {
  uint64_t records = 0;           // events stored
  uint64_t gaps = 0;              // gap records stored
  uint64_t duplicates = 0;        // dropped as stored already
  uint64_t foreign = 0;           // not ours
  std::set<std::string> sources;  // central database names that took a message in this run
};

class CentralStore {
 public:
  // limits: --limit settings (service-bytes for the folder, the others per
  // database); recorded: what goes to each database's limits file.
  CentralStore(Session& session, std::vector<LimitSetting> limits, RecordedLimits recorded);
  ~CentralStore();

  enum class Verdict { kStore, kDuplicate, kForeign };
  // *status: kExitOk, or the exit code of a failure of the folder (a
  // database that cannot be opened): then nothing is to be acknowledged.
  // A message to store is taken (*m is left with other buffers to reuse).
  Verdict Classify(ShippedMessage& m, std::string* why, int* status);

  [[nodiscard]] bool BeginBatch(std::string* error);
  // Stores the next planned message; false with *error (and its result
  // code) when it could not, the message staying next.
  [[nodiscard]] bool StoreNext(std::string* error, logvane::tResult* code);
  bool AllStored() const { return next_ >= plannedCount_; }
  // Planned messages of this batch stored so far (the first ones); valid
  // until Commit.
  size_t StoredCount() const { return next_; }
  // A message that is not ours was seen.
  void CountForeign() { ++counts_.foreign; }
  [[nodiscard]] bool Commit(std::string* error);
  // Writes the last position of every source whose file still lists its
  // last committed batch as pending (for `stats`; a run after a kill reads
  // the same either way). Called when idle and at the end.
  [[nodiscard]] bool SaveStates(std::string* error);

  const CollectCounts& counts() const { return counts_; }

 private:
  struct Source;
  struct Planned {
    Source* source;
    ShippedMessage message;
  };

  // The message's source, opened when needed; null with *why (not ours), or
  // with *status (the folder failed).
  Source* SourceOf(const ShippedMessage& m, std::string* why, int* status);
  [[nodiscard]] int OpenSource(const ShippedMessage& m, const std::string& name, Source** out, std::string* why);
  [[nodiscard]] int Recover(Source* s);
  [[nodiscard]] int OpenGaps();
  [[nodiscard]] int ApplyLimits(const OpenedDatabase& db);
  [[nodiscard]] bool StoreEvent(Source* s, const ShippedMessage& m, std::string* error, logvane::tResult* code);
  [[nodiscard]] bool StoreGap(Source* s, const ShippedMessage& m, std::string* error, logvane::tResult* code);
  [[nodiscard]] bool RemapObjects(Source* s, const ShippedMessage& m, std::string* error, logvane::tResult* code);
  [[nodiscard]] bool FindName(uint32_t database, uint32_t type, const std::string& name, uint64_t* id,
                              std::string* error, logvane::tResult* code);

  Session& session_;
  std::vector<LimitSetting> limits_;
  RecordedLimits recorded_;
  std::map<std::string, std::unique_ptr<Source>> sources_;  // by central database name
  std::unique_ptr<OpenedDatabase> gaps_;
  std::set<std::pair<std::string, std::string>> storedGaps_;  // (central name, resume position) in "gaps"
  std::vector<Planned> planned_;  // [0, plannedCount_) this batch's; the rest kept for their buffers
  size_t plannedCount_ = 0;
  size_t next_ = 0;
  Source* lastSource_ = nullptr;  // of the message classified last
  std::vector<uint8_t> record_;   // the record being stored, its objects remapped
  std::string objectKey_;         // the key being looked up in Source::objects
  CollectCounts counts_;
};

}  // namespace lgvcli::collect
