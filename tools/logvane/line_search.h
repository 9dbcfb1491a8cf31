// --grep on the short line without making the line for every record: the
// record's values are looked at first, each on what is cheap, and only a
// record whose line may hold the text has its line made and searched.
//
// Why that is sound: a text that overlaps none of the fixed texts between
// the values (ShortLine::Parts) can lie in a line only within one value.
// Each value is then asked whether it may hold the text:
//   - a time, an event id, a number: only when the text is made of the
//     characters such a value is written with (digits, "-: ."; hex digits);
//     the value's text is then made and searched;
//   - a named value: its word, searched once per word;
//   - an object: the name marks of its dictionary (logvane/object_marks.h),
//     computed once per dictionary from the full names LiveNames gives;
//     an object those do not know (not yet in its dictionary, another
//     database's) may hold the text.
// A text that does overlap a fixed text (it spans values: 'delete /etc')
// is looked for by its longest pieces that overlap none (the longest, and
// the longest beside it), which a line that holds the text holds each
// within one value; a text without such a piece has every line made. Whatever this lets through is searched for the
// whole text in the made line, so it only ever saves work.
//
// One per run, on the printing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "database.h"
#include "logvane/object_marks.h"
#include "short_line.h"

namespace lgvcli {

class LineSearch {
 public:
  // objectAt: offset of the --object-at id appended to the line, or -1.
  LineSearch(std::string text, const ShortLine& line, const OpenedDatabase& db, int64_t objectAt);

  // False when the record's line cannot hold the text (id: its event id).
  bool MayHold(uint64_t id, const uint8_t* record);
  // The dictionary of that id is another file now (ObjectMarks::Forget).
  void Forget(uint32_t dictionaryId) {
    if (marks_ != nullptr) marks_->Forget(dictionaryId);
  }

 private:
  enum class Check {
    kNever,    // this value never holds the text
    kMake,     // make the value's text and search it
    kInteger,  // by the word (known per word), else the number made when digits can hold it
    kObject,   // by the name marks
  };
  struct Value {
    ShortLine::Part part;
    Check check = Check::kNever;
    uint32_t offset = 0;             // of an object id
    bool numbersMay = false;         // kInteger: the digits of a number may hold the piece
    bool emptyHolds = false;         // the piece stands in what the line holds for an empty value
    std::vector<uint64_t> wordHits;  // kInteger: the values whose words hold it
  };
  // What the values are asked for: the text, or up to two pieces of it that
  // overlap no fixed text (all must be held, each within one value).
  struct Piece {
    std::string text;
    std::vector<Value> values;  // those that may hold it
    unsigned shift = 0;         // of its three bits in the name marks
    bool Holds(const std::string& value) const { return value.find(text) != std::string::npos; }
  };
  Piece Analyse(std::string text, const std::vector<ShortLine::Part>& parts, int64_t objectAt, unsigned shift,
                bool* names) const;
  bool PieceMayHold(const Piece& piece, uint64_t id, const uint8_t* record);
  bool IntegerMayHold(const Piece& piece, const Value& v, uint64_t id, const uint8_t* record) const;
  bool ObjectMayHold(const Piece& piece, const Value& v, const uint8_t* record);

  const ShortLine& line_;
  const OpenedDatabase& db_;
  bool always_ = false;  // no piece of the text is free of the fixed texts: every line is made
  std::vector<Piece> pieces_;
  const LayoutField* folderFlags_ = nullptr;
  std::unique_ptr<logvane::survey::ObjectMarks> marks_;
};

}  // namespace lgvcli
