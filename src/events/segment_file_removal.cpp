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

// name + ".damaged*", as UTF-16: a mask for every set-aside copy of name
// (the deletion takes only own names, storage/own_files.h).
bool SetAsideMask16(const char16_t* name, char16_t* out, size_t room) {
  size_t n = 0;
  for (; name[n] != 0; ++n) {
    if (n + 1 >= room) return false;
    out[n] = name[n];
  }
  for (const char* c = SET_ASIDE_SUFFIX; *c != 0; ++c, ++n) {
    if (n + 1 >= room) return false;
    out[n] = char16_t(*c);
  }
  if (n + 2 > room) return false;
  out[n++] = u'*';
  out[n] = 0;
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
  // Copies go by one listing per kind, however high their numbers run (a
  // planted ".damaged.4000000000" costs no loop over the numbers below it).
  if (s->setAsideCopies > 0) {
    for (const char16_t* name : kNames) {
      char16_t mask[64];
      if (SetAsideMask16(name, mask, sizeof mask / sizeof mask[0])) remove(mask);
    }
  }
  return result;
}

}  // namespace lgv
