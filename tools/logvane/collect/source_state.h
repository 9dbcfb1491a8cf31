// What a collector keeps beside each central database (collect_source.lvl,
// docs/collect.md): the source it holds, the source places stored
// (stored_positions.h), and - while a batch is being stored - where the
// database ended before it and the places of the batch's records in the
// order they are appended.
//
// Write order for exactly once: before a batch's records are appended, the
// file is replaced with the batch listed (pending) and the database's end
// (tail); they are appended and the database flushed; only then are the
// messages acknowledged. The file then says where the source stands (all of
// the pending list after the tail is stored) and is written down with the
// new places by the next batch, or when the collector is idle or ends. A
// collector killed anywhere finds, by counting the records after the tail,
// how many of the pending list were stored (Resolve), so a redelivered
// message is stored once whatever moment the kill came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collect/central_name.h"
#include "collect/source_position.h"
#include "collect/stored_positions.h"

namespace lgvcli::collect {

// The end of a central database: its last segment and the records in it
// (segment 0: no records at all).
struct DatabaseTail {
  uint32_t segment = 0;
  uint64_t count = 0;
};

struct SourceState {
  std::string host;
  SourceDatabase database;
  StoredPositions stored;  // the places stored (empty: nothing yet)
  DatabaseTail tail;       // meaningful with pending
  std::vector<SourcePosition> pending;

  // After a run that stopped with a pending list: the first `count` of it
  // were appended (records found after the tail); they join the places
  // stored, and the list goes.
  void Resolve(uint64_t count);
};

// *exists false when the folder has no source file. False with *error for a
// file that is not one.
[[nodiscard]] bool ReadSourceState(const std::string& databaseFolder, SourceState* out, bool* exists,
                                   std::string* error);
[[nodiscard]] bool WriteSourceState(const std::string& reportFolder, const std::string& databaseName,
                                    const SourceState& state, std::string* error);

}  // namespace lgvcli::collect
