// The places of one source that its central database holds: what lets a
// collector drop a message it stored already without dropping one that came
// late.
//
// The stream holds a source's messages nearly in the order the source wrote
// them, not always: a shipper that resends from its acknowledged cursor
// after a passed-over message stores that message after later ones (their
// copies are dropped by the stream's duplicate window), and past the window
// the later ones come twice. So a place is judged by what was stored, not by
// the newest place: a record that was never stored is stored whenever it
// comes.
//
// The set: a floor (every place at or before it, in the order of
// source_position.h, counts as stored) and, above it, runs of indexes per
// segment (id and creation time), a gap's place being index -1 of its
// resume segment. A segment whose runs join the floor in the same segment is
// folded into it. At most kKeptSegments segments are kept above the floor;
// the oldest of them (by its newest place) is folded in when a newer one
// comes, and so is the oldest when the runs grow past kMaxRuns: a message
// that comes back only after its source wrote kKeptSegments newer segments
// is taken as stored. (A shipper's disorder reaches no further than what it
// had in flight, far less.)
//
// Not thread-safe; a value type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "collect/source_position.h"

namespace lgvcli::collect {

// Indexes first..last (inclusive) of one source segment.
struct PositionRun {
  uint32_t segment = 0;
  uint64_t created = 0;
  int64_t first = 0;
  int64_t last = 0;

  bool operator==(const PositionRun& o) const {
    return segment == o.segment && created == o.created && first == o.first && last == o.last;
  }
};

class StoredPositions {
 public:
  static constexpr size_t kKeptSegments = 64;
  static constexpr size_t kMaxRuns = 4096;

  // True when p is stored (in a run, or at or before the floor).
  bool Holds(const SourcePosition& p) const;
  // Adds p (stored, or planned to be).
  void Add(const SourcePosition& p);
  // Adds every place of other.
  void Merge(const StoredPositions& other);

  const std::optional<SourcePosition>& floor() const { return floor_; }
  // Every run above the floor, by segment in the order first seen, each
  // segment's runs by index.
  std::vector<PositionRun> Runs() const;
  // The newest place added or held (for `stats`); none when empty.
  const std::optional<SourcePosition>& newest() const { return newest_; }

  // Builds the set as a source file holds it.
  void Load(const std::optional<SourcePosition>& floor, const std::vector<PositionRun>& runs,
            const std::optional<SourcePosition>& newest);

  // "SSSSSSSS:FFFFFFFF-LLLLLLLL:CCCCCCCCCCCCCCCC" (hex; an index -1 is "-").
  static std::string FormatRun(const PositionRun& r);
  [[nodiscard]] static bool ParseRun(const std::string& text, PositionRun* out);

 private:
  struct Segment {
    uint32_t id = 0;
    uint64_t created = 0;
    std::vector<std::pair<int64_t, int64_t>> runs;  // disjoint, not touching, by index
    SourcePosition Last() const { return SourcePosition{id, runs.back().second, created}; }
  };

  Segment* Find(uint32_t id, uint64_t created);
  const Segment* Find(uint32_t id, uint64_t created) const;
  // Adds indexes first..last, merging the runs they touch.
  static void Insert(Segment* s, int64_t first, int64_t last);
  void Fold();
  void FoldOldest();
  void Raise(const SourcePosition& p);

  std::optional<SourcePosition> floor_;
  std::optional<SourcePosition> newest_;
  std::vector<Segment> segments_;  // in the order first seen (few: kKeptSegments at most)
  size_t runCount_ = 0;
};

}  // namespace lgvcli::collect
