#include "line_search.h"

#include <endian.h>

#include <cstring>
#include <string_view>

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
    : text_(std::move(text)), line_(line), db_(db), folderFlags_(line.folderFlags()) {
  for (const std::string& fixed : line.parts().fixed) always_ = always_ || Overlaps(text_, fixed);
  std::vector<Part> parts = line.parts().values;
  if (objectAt >= 0) {
    // EventPrinter puts " NAME" after the line ("-" for none).
    always_ = always_ || Overlaps(text_, " ");
    parts.push_back({Part::Kind::kObject, nullptr, Part::Shape::kAsIs, "-"});
  }
  bool names = false;
  for (const Part& p : parts) {
    Value v;
    v.part = p;
    v.emptyHolds = Holds(p.whenEmpty);
    switch (p.kind) {
      // A time's stand-in "-" is made of its characters too.
      case Part::Kind::kTime: v.check = MadeOf(text_, "0123456789-:. ") ? Check::kMake : Check::kNever; break;
      case Part::Kind::kEventId: v.check = MadeOf(text_, "0123456789ABCDEF") ? Check::kMake : Check::kNever; break;
      case Part::Kind::kOther:
        // A hex field is written in upper-case hex digits; text fields may hold anything.
        v.check = p.field->type != LayoutField::Type::kHex || MadeOf(text_, "0123456789ABCDEF") ? Check::kMake
                                                                                                : Check::kNever;
        break;
      case Part::Kind::kInteger:
        v.check = Check::kInteger;
        v.numbersMay = MadeOf(text_, "0123456789-");
        for (const LayoutField::NamedValue& w : p.field->values) {
          if (Holds(w.word)) v.wordHits.push_back(w.raw);
        }
        if (!v.numbersMay && !v.emptyHolds && v.wordHits.empty()) v.check = Check::kNever;
        break;
      case Part::Kind::kObject:
        v.check = Check::kObject;
        v.offset = p.field != nullptr ? p.field->offset : uint32_t(objectAt);
        names = true;
        break;
    }
    if (v.check != Check::kNever) values_.push_back(std::move(v));
  }
  if (names && !always_) {
    const std::string wanted = text_;
    marks_ = std::make_unique<logvane::survey::ObjectMarks>(
        ReportFolderOf(db.folder), db.folder, [wanted](const std::string& name) {
          auto in = [&wanted](const std::string& s) { return s.find(wanted) != std::string::npos; };
          return uint8_t((in(name) ? kInName : 0) | (in(AsFolder(name)) ? kInFolderName : 0) |
                         (in(LastComponent(name)) ? kInLastComponent : 0));
        });
  }
}

bool LineSearch::IntegerMayHold(const Value& v, uint64_t id, const uint8_t* record) const {
  const LayoutField& f = *v.part.field;
  const uint64_t raw = f.RawValue(record);
  if (f.hasNone && raw == f.none) return v.emptyHolds;
  if (f.WordOf(raw) != nullptr) {
    for (uint64_t hit : v.wordHits) {
      if (hit == raw) return true;
    }
    return false;
  }
  return v.numbersMay && Holds(line_.PartText(v.part, id, record, nullptr));
}

bool LineSearch::ObjectMayHold(const Value& v, const uint8_t* record) {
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
  const uint8_t marks = marks_->Of(id);
  if (marks == logvane::survey::ObjectMarks::kUnknown) return true;
  switch (v.part.shape) {
    case Part::Shape::kAsIs: return (marks & kInName) != 0;
    case Part::Shape::kLastComponent: return (marks & kInLastComponent) != 0;
    case Part::Shape::kAsFolder:
      // Bit 0 of the watcher's flags: a folder (its first byte, little-endian).
      return (marks & ((record[folderFlags_->offset] & 1) != 0 ? kInFolderName : kInName)) != 0;
  }
  return true;
}

bool LineSearch::MayHold(uint64_t id, const uint8_t* record) {
  if (always_) return true;
  for (const Value& v : values_) {
    switch (v.check) {
      case Check::kNever: break;  // never kept
      case Check::kMake:
        if (Holds(line_.PartText(v.part, id, record, nullptr))) return true;
        break;
      case Check::kInteger:
        if (IntegerMayHold(v, id, record)) return true;
        break;
      case Check::kObject:
        if (ObjectMayHold(v, record)) return true;
        break;
    }
  }
  return false;
}

}  // namespace lgvcli
