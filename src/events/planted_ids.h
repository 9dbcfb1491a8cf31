// Which ids at the top of a database folder hold no segment the engine made.
//
// Segments are made events.dat first, then the three dictionary files, at
// the id above the newest one (passing over ids that hold any own file), and
// dropped events.dat first from the oldest. So what the engine leaves at the
// top of a folder is always one unbroken run of ids from its segments, and
// at most the newest of them lacks dictionary files (a kill while rotation
// was making it). Two shapes at the top are therefore no segments of ours:
//  - ids above the newest live events.dat (dictionary files or set-aside
//    copies alone);
//  - a run of ids cut off from the ids below it by ids without any file, in
//    which no id holds a whole segment (events.dat and the three dictionary
//    files, each live or set aside): a look-alike events.dat, or a few
//    files, planted at some high id.
// Neither is read, written or deleted; a new segment's id passes over them,
// so no planted file pushes the ids of a database to the end of the id
// space. Without a live events.dat below such a run nothing tells what is
// real, and every id stays (the newest segment of a database whose older
// files are all gone is such a run).
//
// Shared by the engine's open (event_database.cpp) and the inspection's
// listing of segment ids (survey/segment_ids.cpp): readers and the writer
// agree on what is a segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "events/segment_ring.h"

namespace lgv::planted_ids {

// ids: the ids that hold own segment files, live or set aside, in ring
// order (ascending unless the folder is wrapped: segment_ring.h), each once. liveEvents(id): a live events.dat is
// there. whole(id): the four files of a segment are there, each live or set aside. Returns how many ids at the end of
// ids are no segments (the rules above).
template <typename LiveEvents, typename Whole>
size_t NoSegmentsAtTop(const std::vector<uint32_t>& ids, LiveEvents liveEvents, Whole whole) {
  size_t keep = ids.size();
  for (;;) {
    size_t below = keep;
    while (below > 0 && !liveEvents(ids[below - 1])) --below;
    if (below == 0) break;  // no live events.dat left: nothing tells
    keep = below;
    // The run of consecutive ids that ends at the newest live events.dat.
    size_t start = keep - 1;
    while (start > 0 && segment_ring::After(ids[start - 1]) == ids[start]) --start;
    if (start == 0) break;
    bool anyWhole = false;
    for (size_t i = start; i < keep && !anyWhole; ++i) anyWhole = whole(ids[i]);
    bool liveBelow = false;
    for (size_t i = start; i > 0 && !liveBelow; --i) liveBelow = liveEvents(ids[i - 1]);
    if (anyWhole || !liveBelow) break;
    keep = start;
  }
  return ids.size() - keep;
}

}  // namespace lgv::planted_ids
