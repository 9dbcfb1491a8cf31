#include "line_search.h"

#include <endian.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "logvane/constants.h"
#include "record_object_id.h"

namespace lgvcli {
namespace {

using Part = ShortLine::Part;

// Marks of a full name (ObjectMarks): the text in the name as it stands,
// in the name as a folder's, in its last component.
constexpr uint8_t kInName = 1, kInFolderName = 2, kInLastComponent = 4;

// Whether text and fixed share characters at any alignment that places
// part of one on part of the other: either holds the other, or one's end
// is the other's start.
bool Overlaps(const std::string& text, const std::string& fixed) {
  if (text.find(fixed) != std::string::npos || fixed.find(text) != std::string::npos) return true;
  const size_t most = std::min(text.size(), fixed.size());
  for (size_t n = 1; n < most; ++n) {
    if (text.compare(text.size() - n, n, fixed, 0, n) == 0) return true;   // text's end, fixed's start
    if (fixed.compare(fixed.size() - n, n, text, 0, n) == 0) return true;  // fixed's end, text's start
  }
  return false;
}

bool OverlapsAny(const std::string& text, const std::vector<std::string>& fixed) {
  for (const std::string& f : fixed) {
    if (Overlaps(text, f)) return true;
  }
  return false;
}

// The longest piece of text[from, to) that overlaps no fixed text (the
// first of the longest), with where it begins; empty when there is none.
std::pair<std::string, size_t> LongestFreePiece(const std::string& text, size_t from, size_t to,
                                                const std::vector<std::string>& fixed) {
  for (size_t length = to - from; length > 0; --length) {
    for (size_t at = from; at + length <= to; ++at) {
      std::string piece = text.substr(at, length);
      if (!OverlapsAny(piece, fixed)) return {std::move(piece), at};
    }
  }
  return {std::string(), 0};
}

// The text itself when it overlaps no fixed text; else its longest free
// piece and the longest free piece before or after that one (longer texts
// than kMostLooked are not looked into: none).
std::vector<std::string> FreePieces(const std::string& text, const std::vector<std::string>& fixed) {
  if (!OverlapsAny(text, fixed)) return {text};
  constexpr size_t kMostLooked = 64;
  if (text.size() > kMostLooked) return {};
  auto [first, at] = LongestFreePiece(text, 0, text.size(), fixed);
  if (first.empty()) return {};
  std::vector<std::string> pieces = {first};
  auto before = LongestFreePiece(text, 0, at, fixed).first;
  auto after = LongestFreePiece(text, at + first.size(), text.size(), fixed).first;
  if (!before.empty() || !after.empty()) pieces.push_back(before.size() >= after.size() ? before : after);
  return pieces;
}

bool MadeOf(const std::string& text, std::string_view characters) {
  return text.find_first_not_of(characters) == std::string::npos;
}

std::string AsFolder(const std::string& name) { return name.empty() || name.back() == '/' ? name : name + "/"; }

std::string LastComponent(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

LineSearch::LineSearch(std::string text, const ShortLine& line, const OpenedDatabase& db, int64_t objectAt)
    : line_(line), db_(db), folderFlags_(line.folderFlags()) {
  std::vector<std::string> fixed = line.parts().fixed;
  std::vector<Part> parts = line.parts().values;
  if (objectAt >= 0) {
    // EventPrinter puts " NAME" after the line ("-" for none).
    fixed.push_back(" ");
    parts.push_back({Part::Kind::kObject, nullptr, Part::Shape::kAsIs, "-"});
  }
  // A text that spans values: the values are asked for pieces of it that
  // overlap no fixed text, which a line holding the text holds each within
  // one value (the line made is then searched for the whole text).
  bool names = false;
  for (std::string& piece : FreePieces(text, fixed)) {
    pieces_.push_back(Analyse(std::move(piece), parts, objectAt, unsigned(3 * pieces_.size()), &names));
  }
  always_ = pieces_.empty();
  if (names && !always_) {
    std::vector<std::string> wanted;
    for (const Piece& p : pieces_) wanted.push_back(p.text);
    marks_ = std::make_unique<logvane::survey::ObjectMarks>(
        ReportFolderOf(db.folder), db.folder, [wanted](const std::string& name) {
          const std::string folder = AsFolder(name), last = LastComponent(name);
          uint8_t marks = 0;
          for (size_t k = 0; k < wanted.size(); ++k) {
            auto in = [&](const std::string& s) { return s.find(wanted[k]) != std::string::npos; };
            const unsigned bits =
                (in(name) ? kInName : 0) | (in(folder) ? kInFolderName : 0) | (in(last) ? kInLastComponent : 0);
            marks = uint8_t(marks | bits << (3 * k));
          }
          return marks;
        });
  }
}

LineSearch::Piece LineSearch::Analyse(std::string text, const std::vector<Part>& parts, int64_t objectAt,
                                      unsigned shift, bool* names) const {
  Piece piece;
  piece.text = std::move(text);
  piece.shift = shift;
  const std::string& t = piece.text;
  for (const Part& p : parts) {
    Value v;
    v.part = p;
    v.emptyHolds = piece.Holds(p.whenEmpty);
    switch (p.kind) {
      // A time's stand-in "-" is made of its characters too.
      case Part::Kind::kTime: v.check = MadeOf(t, "0123456789-:. ") ? Check::kMake : Check::kNever; break;
      case Part::Kind::kEventId: v.check = MadeOf(t, "0123456789ABCDEF") ? Check::kMake : Check::kNever; break;
      case Part::Kind::kOther:
        // A hex field is written in upper-case hex digits; text fields may hold anything.
        v.check =
            p.field->type != LayoutField::Type::kHex || MadeOf(t, "0123456789ABCDEF") ? Check::kMake : Check::kNever;
        break;
      case Part::Kind::kInteger:
        v.check = Check::kInteger;
        v.numbersMay = MadeOf(t, "0123456789-");
        for (const LayoutField::NamedValue& w : p.field->values) {
          if (piece.Holds(w.word)) v.wordHits.push_back(w.raw);
        }
        if (!v.numbersMay && !v.emptyHolds && v.wordHits.empty()) v.check = Check::kNever;
        break;
      case Part::Kind::kObject:
        v.check = Check::kObject;
        v.offset = p.field != nullptr ? p.field->offset : uint32_t(objectAt);
        *names = true;
        break;
    }
    if (v.check != Check::kNever) piece.values.push_back(std::move(v));
  }
  return piece;
}

bool LineSearch::IntegerMayHold(const Piece& piece, const Value& v, uint64_t id, const uint8_t* record) const {
  const LayoutField& f = *v.part.field;
  const uint64_t raw = f.RawValue(record);
  if (f.hasNone && raw == f.none) return v.emptyHolds;
  if (f.WordOf(raw) != nullptr) {
    for (uint64_t hit : v.wordHits) {
      if (hit == raw) return true;
    }
    return false;
  }
  return v.numbersMay && piece.Holds(line_.PartText(v.part, id, record, nullptr));
}

bool LineSearch::ObjectMayHold(const Piece& piece, const Value& v, const uint8_t* record) {
  uint64_t stored = 0;
  std::memcpy(&stored, record + v.offset, sizeof stored);
  stored = le64toh(stored);
  if (stored == 0) return v.emptyHolds;
  // The id as the printer asks LiveNames for it; one LiveNames would not
  // name from these dictionaries prints otherwise: the made line decides.
  const uint64_t id = RecordObjectId(stored, db_.index);
  const uint32_t index = uint32_t(id >> 56), dictionary = uint32_t(id >> 32) & 0xFFFFFFu;
  const bool own = db_.spec.dynamic ? index >= logvane::FIRST_DYNAMIC_DATABASE && index < logvane::ALL_DATABASES
                                    : index == db_.spec.fixedIndex;
  if (index == 0 ? dictionary != 0 : !own) return true;
  const uint8_t all = marks_->Of(id);
  if (all == logvane::survey::ObjectMarks::kUnknown) return true;
  const unsigned marks = unsigned(all) >> piece.shift;
  switch (v.part.shape) {
    case Part::Shape::kAsIs: return (marks & kInName) != 0;
    case Part::Shape::kLastComponent: return (marks & kInLastComponent) != 0;
    case Part::Shape::kAsFolder:
      // Bit 0 of the watcher's flags: a folder (its first byte, little-endian).
      return (marks & ((record[folderFlags_->offset] & 1) != 0 ? kInFolderName : kInName)) != 0;
  }
  return true;
}

bool LineSearch::PieceMayHold(const Piece& piece, uint64_t id, const uint8_t* record) {
  for (const Value& v : piece.values) {
    switch (v.check) {
      case Check::kNever: break;  // never kept
      case Check::kMake:
        if (piece.Holds(line_.PartText(v.part, id, record, nullptr))) return true;
        break;
      case Check::kInteger:
        if (IntegerMayHold(piece, v, id, record)) return true;
        break;
      case Check::kObject:
        if (ObjectMayHold(piece, v, record)) return true;
        break;
    }
  }
  return false;
}

bool LineSearch::MayHold(uint64_t id, const uint8_t* record) {
  if (always_) return true;
  for (const Piece& piece : pieces_) {
    if (!PieceMayHold(piece, id, record)) return false;
  }
  return true;
}

}  // namespace lgvcli
