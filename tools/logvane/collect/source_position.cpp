#include "collect/source_position.h"

#include <fmt/format.h>

#include "logvane/survey.h"

namespace lgvcli::collect {
namespace {

bool ParseHex(const std::string& text, size_t digits, uint64_t* out) {
  if (text.size() != digits) return false;
  uint64_t v = 0;
  for (char c : text) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | uint64_t(d);
  }
  *out = v;
  return true;
}

}  // namespace

bool After(const SourcePosition& a, const SourcePosition& b) {
  if (a.segment == b.segment && a.created == b.created) return a.index > b.index;
  // Ids ascend around their ring: a higher id, or a low one after the last
  // id (the writer went on below), comes later. Creation times do not decide
  // this: two segments made within one tick of the file system's clock share
  // one, and a clock set back must not make a later segment an earlier one.
  if (a.segment != b.segment && logvane::survey::SegmentIdFollows(a.segment, b.segment)) return true;
  // Else later only in a segment made after the other (a purge began the ids
  // again, also under the same id). Unknown creation times (0) never claim that.
  return a.created != 0 && b.created != 0 && a.created > b.created;
}

std::string FormatPosition(const SourcePosition& p) {
  if (p.index == SourcePosition::kBeforeFirst) return fmt::format("{:08X}:-:{:016X}", p.segment, p.created);
  return fmt::format("{:08X}:{:08X}:{:016X}", p.segment, uint32_t(p.index), p.created);
}

bool ParsePosition(const std::string& text, SourcePosition* out) {
  const size_t a = text.find(':');
  const size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (b == std::string::npos) return false;
  uint64_t segment = 0;
  uint64_t index = 0;
  uint64_t created = 0;
  if (!ParseHex(text.substr(0, a), 8, &segment) || !ParseHex(text.substr(b + 1), 16, &created)) return false;
  const std::string middle = text.substr(a + 1, b - a - 1);
  SourcePosition p;
  if (middle == "-") {
    p.index = SourcePosition::kBeforeFirst;
  } else if (ParseHex(middle, 8, &index)) {
    p.index = int64_t(index);
  } else {
    return false;
  }
  p.segment = uint32_t(segment);
  p.created = created;
  *out = p;
  return true;
}

}  // namespace lgvcli::collect
