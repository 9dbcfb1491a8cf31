// Segment ids as a ring: 1 .. MAX_SEGMENT_ID, then 1 again.
//
// A database makes its segments at ascending ids. When the id above the
// newest would pass MAX_SEGMENT_ID, the writer goes on at the lowest id no
// file of the folder uses (events/event_database.cpp), so a folder can hold
// a newer run of low ids below an older run that reaches the last id. The
// order of the segments is then ring order: the old run at the top first,
// then the low run, each ascending.
//
// A folder is read as wrapped only when it has files at MAX_SEGMENT_ID (the
// newest of the top run is the last of it a drop takes). segments.dat's
// first id then says where the ring starts; the birth times of the
// events.dat files tell the low run from what a drop cut short left just
// below the first id (older than it), and stand in for a first id that
// cannot be read. Birth times come from the file system's coarse clock
// (files made within one tick share one), so they order runs, never
// neighbours: a tie never makes a wrap, and never makes a leftover.
//
// Shared by the engine's open and the inspection's listing of segment ids
// (survey/segment_ids.cpp), so that every reader orders segments alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "events/segments_format.h"

namespace lgv::segment_ring {

// The id that follows id in the ring.
constexpr uint32_t After(uint32_t id) { return id >= segments_format::MAX_SEGMENT_ID ? 1 : id + 1; }

// How many steps forward from `from` to `to` (both 1..MAX_SEGMENT_ID).
constexpr uint32_t Distance(uint32_t from, uint32_t to) {
  return to >= from ? to - from : to + segments_format::MAX_SEGMENT_ID - from;
}

// ids: the ids with own files, ascending, each once, none above
// MAX_SEGMENT_ID. firstId: the oldest segment as segments.dat names it (0:
// not known, the header unreadable or damaged). liveEvents(id): a live
// events.dat is there. created(id): its birth time (0 unknown; asked only
// where liveEvents holds). Returns the index in ids where ring order
// starts: 0 when the folder is not wrapped. Only a folder with files at
// MAX_SEGMENT_ID is ever wrapped; then:
//  - with firstId among ids, the ring starts there, less the ids just
//    below it whose events.dat was made before firstId's (left by a drop
//    cut short: oldest, they come first); every other id below it is the
//    low run, made later;
//  - without it, by the birth times alone: along the ids, those made at or
//    after the lowest id's come first (the low run), then the older top
//    run, which starts the ring (O(log n) times asked).
template <typename LiveEvents, typename Created>
size_t WrapStart(const std::vector<uint32_t>& ids, uint32_t firstId, LiveEvents liveEvents, Created created) {
  if (ids.size() < 2 || ids.back() != segments_format::MAX_SEGMENT_ID) return 0;
  const auto at = std::lower_bound(ids.begin(), ids.end(), firstId);
  if (firstId != 0 && at != ids.end() && *at == firstId) {
    size_t start = size_t(at - ids.begin());
    const uint64_t firstMade = liveEvents(firstId) ? created(firstId) : 0;
    while (start > 0 && firstMade != 0 && liveEvents(ids[start - 1])) {
      const uint64_t t = created(ids[start - 1]);
      if (t == 0 || t >= firstMade) break;
      --start;
    }
    return start;
  }
  std::vector<size_t> live;  // indexes of ids with a live events.dat
  for (size_t i = 0; i < ids.size(); ++i) {
    if (liveEvents(ids[i])) live.push_back(i);
  }
  if (live.size() < 2) return 0;
  const uint64_t lowest = created(ids[live.front()]);
  const uint64_t highest = created(ids[live.back()]);
  if (lowest == 0 || highest == 0 || highest >= lowest) return 0;
  const auto first = std::partition_point(live.begin() + 1, live.end(), [&](size_t i) {
    const uint64_t t = created(ids[i]);
    return t == 0 || t >= lowest;
  });
  // Ids without a live events.dat just below the top run's first live one,
  // with no gap between, are failed segments of the top run: they start it.
  size_t start = *first;
  const size_t lowEnd = *(first - 1);
  while (start > lowEnd + 1 && ids[start - 1] + 1 == ids[start]) --start;
  return start;
}

// ids (ascending) put into ring order, from ids[start].
inline void ToRingOrder(std::vector<uint32_t>* ids, size_t start) {
  std::rotate(ids->begin(), ids->begin() + std::ptrdiff_t(start), ids->end());
}

}  // namespace lgv::segment_ring
