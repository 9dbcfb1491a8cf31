// The one listing of a database folder's segment ids for the inspection:
// the ids its own file names carry (%08X_..., storage/own_files.h), read
// from the folder as it stands, never from segments.dat.
#pragma once

#include <cstdint>
#include <vector>

namespace logvane::survey {

enum class SegmentIdsOf {
  kOwnFiles,    // any own file name of the segment, live or set aside
  kLiveEvents,  // a live %08X_events.dat
};

// The ids above `above` (and at most the largest segment id) of the folder
// open as dirfd, ascending and each once. Ids at the top that hold no
// segment a writer made (a planted look-alike, files above the newest live
// events.dat: events/planted_ids.h) are left out, as the engine's open
// leaves them out. dirfd is left open and its
// position is not relied on. Returns 0, or the errno that stopped the
// listing (*ids then holds what was read before it).
[[nodiscard]] int ListSegmentIds(int dirfd, SegmentIdsOf which, uint32_t above, std::vector<uint32_t>* ids);

}  // namespace logvane::survey
