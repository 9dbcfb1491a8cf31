// What a central store knows of one source while it runs (central_store.h).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "collect/central_store.h"

namespace lgvcli::collect {

struct CentralStore::Source {
  std::string name;   // of the central database
  bool open = false;  // db opened (a source whose first message is a gap has none yet)
  OpenedDatabase db;
  // As its source file holds it, or will once saved; state.stored: the
  // places stored (in this batch too, before the flush).
  SourceState state;
  bool unsaved = false;               // state is ahead of the file (which still lists the last batch as pending)
  StoredPositions planned;            // the places stored or planned in this batch
  std::vector<SourcePosition> batch;  // events planned in this batch, in order
  bool touched = false;               // a message planned in this batch
  bool counted = false;               // in CollectCounts::sources
  std::string layoutText;             // the layout the central database has
  DatabaseTail tail;                  // where the database ends now
  // Objects found in segment objectSegment: type (4 bytes) and name -> id.
  // A record's objects must be of its own segment (retention drops them
  // together).
  uint32_t objectSegment = 0;
  std::unordered_map<std::string, uint64_t> objects;
};

}  // namespace lgvcli::collect
