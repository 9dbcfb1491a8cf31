// What the reading commands show of a database that `logvane collect`
// fills: the host and source database its records come from and the last
// source cursor stored (from its source file, source_state.h).
#pragma once

#include <string>

namespace lgvcli::collect {

struct CollectedSource {
  std::string host;
  std::string database;  // the source database's label: "5" or a name
  bool fixedDatabase = false;
  std::string lastCursor;  // the cursor of the last source record stored; empty when none
};

// False when the folder is not a collected database (no source file, or
// one that cannot be read).
bool ReadCollectedSource(const std::string& databaseFolder, CollectedSource* out);

}  // namespace lgvcli::collect
