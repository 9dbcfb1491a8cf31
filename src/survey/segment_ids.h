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
// open as dirfd, each once, in the order of the segments: ascending, or in
// ring order when the ids went on below after the last one
// (events/segment_ring.h: from segments.dat's first id, as the engine's
// open orders its list). Ids at the top that hold no
// segment a writer made (a planted look-alike, files above the newest live
// events.dat: events/planted_ids.h) are left out, as the engine's open
// leaves them out. dirfd is left open and its
// position is not relied on. Returns 0, or the errno that stopped the
// listing (*ids then holds what was read before it).
[[nodiscard]] int ListSegmentIds(int dirfd, SegmentIdsOf which, uint32_t above, std::vector<uint32_t>* ids);

// The first id the segments.dat of the folder open as dirfd names, 0 when
// it cannot be read or is not a valid header.
uint32_t FirstIdOfHeaderAt(int dirfd);

// The birth time of segment id's events.dat in nanoseconds since 1970, as
// the engine's listing takes it (0: none kept, or not there).
uint64_t EventsBirthNanosAt(int dirfd, uint32_t id);

}  // namespace logvane::survey
