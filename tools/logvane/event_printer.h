// How `events` prints one record: the short line (short_line.h), hex,
// json, raw-json or csv, with --grep deciding which lines go out. One
// printer per run, on one thread; it keeps its line buffer across records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "database.h"
#include "line_search.h"
#include "logvane/live_names.h"
#include "logvane/survey.h"
#include "output.h"
#include "record_layout.h"
#include "short_line.h"

namespace lgvcli {

enum class EventFormat { kHex, kShort, kJson, kRawJson, kCsv };

class EventPrinter {
 public:
  // objectAt: offset of an object id in each record, or -1 for none.
  EventPrinter(const OpenedDatabase& db, EventFormat format, int64_t objectAt, const RecordLayout& layout,
               logvane::survey::LiveNames* names, bool utc)
      : db_(db), format_(format), objectAt_(objectAt), layout_(layout), names_(names), short_(layout, utc) {}
  ~EventPrinter();

  // The csv heading (nothing for the other outputs).
  void Heading() const;
  // The cursor of the last record, as a line of the output.
  void PrintCursor(const std::string& cursor) const;

  // Prints the record's line, or with --grep only a line that holds the
  // text; true when it printed.
  bool Print(const logvane::survey::SegmentInfo& segment, uint32_t index, const uint8_t* record) const {
    if (grep_.empty()) {
      Emit(segment, index, record);
      return true;
    }
    if (!Matches(segment, index, record)) return false;
    PrintLine(captured_);
    return true;
  }
  // Whether Print would print the record (with --grep, makes its line when
  // the record's values may hold the text).
  bool Matches(const logvane::survey::SegmentInfo& segment, uint32_t index, const uint8_t* record) const {
    if (grep_.empty()) return true;
    if (search_ != nullptr && !search_->MayHold(IdOf(segment, index), record)) return false;
    Emit(segment, index, record);
    return captured_.find(grep_) != std::string::npos;
  }
  // --grep: only lines that hold text print.
  void SetGrep(std::string text);
  // The dictionary of that id is another file now (ObjectMarks::Forget).
  void Forget(uint32_t dictionaryId) const {
    if (search_ != nullptr) search_->Forget(dictionaryId);
  }

 private:
  // The line goes out at once, or with --grep is kept for Print to look at.
  void Out(const std::string& line) const {
    if (grep_.empty()) {
      PrintLine(line);
    } else {
      captured_ = line;
    }
  }
  uint64_t IdOf(const logvane::survey::SegmentInfo& segment, uint32_t index) const {
    return uint64_t(logvane::PackHigh(db_.index, segment.id)) << 32 | index;
  }

  // The object an --object-at id names: its id, and its full name (null
  // when it has none).
  struct Named {
    uint64_t id = 0;
    const std::string* name = nullptr;
  };

  // One line per record, in the form asked for. Hex and JSON lines are put
  // together in one buffer kept across records (a command that prints
  // millions of them spends its time here); JSON has the bytes nlohmann's
  // dump gives: keys in sorted order, no spaces, strings escaped by it
  // unless they are plain ASCII.
  void Emit(const logvane::survey::SegmentInfo& segment, uint32_t index, const uint8_t* record) const;
  void EmitShort(uint64_t id, const uint8_t* record, const Named& object) const;
  void EmitHex(uint64_t id, const uint8_t* record, const Named& object) const;
  void EmitCsv(const logvane::survey::SegmentInfo& segment, uint32_t index, const uint8_t* record,
               const Named& object) const;
  void EmitJson(const logvane::survey::SegmentInfo& segment, uint32_t index, const uint8_t* record,
                const Named& object) const;
  // " NAME" of the --object-at id ("-" for none, "?" for one not named).
  void AppendObject(std::string* line, const Named& object) const;
  ObjectNameLookup Lookup() const;

  const OpenedDatabase& db_;
  EventFormat format_;
  int64_t objectAt_;
  const RecordLayout& layout_;
  logvane::survey::LiveNames* names_;
  // Kept between records (Print is called for each, on one thread).
  mutable std::string line_;
  mutable bool jsonReady_ = false;
  mutable std::string cursorHead_;    // '"' and the escaped cursor up to its segment, with the colon
  mutable std::string databaseJson_;  // the value of "database"
  ShortLine short_;
  std::string grep_;
  std::unique_ptr<LineSearch> search_;  // --grep on short lines: which records may hold the text
  mutable std::string captured_;        // the last line made, with --grep
};

}  // namespace lgvcli
