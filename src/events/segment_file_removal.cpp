// Deleting a segment's files by their names (segment_files.h).
//
// What must stay true: only the names the engine makes for this segment are
// touched (storage/own_files.h), and every one it may have made is tried,
// set-aside copies included, so that no file of a dropped segment is left to
// bring its id back into the list at the next open.

#include <cstddef>

#include "events/segment_files.h"
#include "events/segments_format.h"
#include "storage/own_files.h"

namespace lgv {
namespace {

namespace fmt = segments_format;

// name + ".damaged" (copy 1) or name + ".damaged.<copy>", as UTF-16.
bool SetAsideName16(const char16_t* name, unsigned copy, char16_t* out, size_t room) {
  char narrow[48];
  size_t n = 0;
  for (; name[n] != 0; ++n) {
    if (n + 1 >= sizeof narrow) return false;
    narrow[n] = char(name[n]);  // own names are ASCII
  }
  narrow[n] = 0;
  char full[64];
  if (!SetAsideName(narrow, copy, full, sizeof full)) return false;
  size_t i = 0;
  for (; full[i] != 0; ++i) {
    if (i + 1 >= room) return false;
    out[i] = char16_t(full[i]);
  }
  out[i] = 0;
  return true;
}

}  // namespace

tResult DeleteSegmentFiles(cSegment* s) {
  if (s == nullptr || s->helper == nullptr) return LGV_E_INVALID_ARG;
  static constexpr const char16_t* kNames[] = {fmt::EVENTS_FILE, fmt::INDEX_FILE, fmt::RECORDS_FILE, fmt::DATA_FILE};
  tResult result = LGV_OK;
  auto remove = [&](const char16_t* name) {
    const tResult r = s->helper->DeleteFiles(name, s->id);
    if (Failed(r) && Succeeded(result)) result = r;
  };
  // The live files may be large: their blocks are freed off this thread
  // (deferred_close.h). Set-aside copies are rare and go the plain way.
  // events.dat, the large one, is freed in steps: a reader in another
  // process that still holds it sees its records end early, which a read
  // of events answers as fewer records. The dictionary files are freed
  // whole, so such a reader never finds one cut short (that would read as
  // damage).
  auto* tessel = dynamic_cast<cLogvaneHelperTessel*>(s->helper);
  cDeferredClose* closer = s->database != nullptr ? &s->database->closer : nullptr;
  for (const char16_t* name : kNames) {
    if (tessel == nullptr || closer == nullptr) {
      remove(name);
      continue;
    }
    const bool inSteps = name == fmt::EVENTS_FILE;
    const tResult r = tessel->DeleteFileDeferred(name, s->id, closer, inSteps);
    if (Failed(r) && Succeeded(result)) result = r;
  }
  for (unsigned copy = 1; copy <= s->setAsideCopies && copy <= MAX_SET_ASIDE_COPIES; ++copy) {
    for (const char16_t* name : kNames) {
      char16_t aside[64];
      if (SetAsideName16(name, copy, aside, sizeof aside / sizeof aside[0])) remove(aside);
    }
  }
  return result;
}

}  // namespace lgv
