/*
 * Reads a database folder's source file once and turns its state into display text: host, database
 * label and the newest stored place.
 */
#include "collect/collected_source.h"

#include "collect/source_state.h"
#include "cursor.h"

namespace lgvcli::collect {

bool ReadCollectedSource(const std::string& databaseFolder, CollectedSource* out) {
  SourceState state;
  bool exists = false;
  std::string error;
  // A missing file and an unreadable one look alike to the caller: false, *out untouched, the
  // error text dropped.
  if (!ReadSourceState(databaseFolder, &state, &exists, &error) || !exists) return false;
  *out = CollectedSource{};
  out->host = state.host;
  out->database = state.database.Label();
  out->fixedDatabase = !state.database.dynamic;
  if (const auto& last = state.stored.newest()) {
    if (last->index == SourcePosition::kBeforeFirst) {
      // A gap was the last thing stored: where the source went on.
      out->lastCursor = "gap before " + FormatPosition(*last);
    } else {
      // kBeforeFirst was ruled out above, so only a real record index is narrowed to 32 bits.
      out->lastCursor = FormatCursor(Cursor{out->database, last->segment, uint32_t(last->index), last->created});
    }
  }
  return true;
}

}  // namespace lgvcli::collect
