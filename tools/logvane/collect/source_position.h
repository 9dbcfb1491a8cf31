// Where in a source database a shipped message stands, and which of two
// comes first: what lets a collector drop a message it stored already.
//
// An event stands at its record (segment, index, the segment's creation
// time); a gap stands just before the first record of the segment where
// reading went on (index "before 0"). Order: within one segment (same id
// and creation time) by index; else the id ahead in the ring of ids comes
// later (a higher one, or a low one after the last id 0xFFFFFF, where the
// writer went on below: logvane::survey::SegmentIdFollows), unless a purge
// made ids anew: an id behind, or the same id, in a segment made later than
// the other is later too. (Segment ids only go forward around the ring in a
// database's life; a purge starts them again, with later creation times.)
#pragma once

#include <cstdint>
#include <string>

namespace lgvcli::collect {

struct SourcePosition {
  static constexpr int64_t kBeforeFirst = -1;  // a gap: before record 0
  uint32_t segment = 0;
  int64_t index = 0;  // kBeforeFirst for a gap
  uint64_t created = 0;

  bool operator==(const SourcePosition& o) const {
    return segment == o.segment && index == o.index && created == o.created;
  }
};

// True when a comes after b in the source.
bool After(const SourcePosition& a, const SourcePosition& b);

// "SSSSSSSS:IIIIIIII:CCCCCCCCCCCCCCCC" (hex), the index "-" before record 0.
std::string FormatPosition(const SourcePosition& p);
[[nodiscard]] bool ParsePosition(const std::string& text, SourcePosition* out);

}  // namespace lgvcli::collect
