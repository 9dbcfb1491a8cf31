// The short, readable line of one record of a database with a layout, as
// `events -o short` prints it (journalctl's short form for report records):
//
//   TIME name=value name=value ...
//
// TIME is the layout's first time field in local time with milliseconds
// (UTC with utc set); the other fields follow in layout order, object ids as
// full names, named values as their words; a none value, an object id of 0
// and an empty text are left out. Without a time field the line begins with
// the record's id.
//
// The watcher's layout (docs/watch-record.md) gets a form of its own, after
// inotifywait and fatrace:
//
//   2026-12-31 20:57:28.331 create /tmp/x/project/src/main.c bash[4762] uid=0
//
// time, kind, the file (a folder with a trailing '/'), the program's last
// name component with the pid in brackets (either alone when the other is
// not known), uid, then "from=OLD" for a move-to that knows its old name and
// "size=N" at close-write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record_layout.h"

namespace lgvcli {

class ShortLine {
 public:
  // One value of the line, as a search that looks at the values before the
  // line is made needs it (line_search.h).
  struct Part {
    enum class Kind {
      kTime,     // a time field as the line gives it (digits and "-: .")
      kInteger,  // an integer field: its word, its number, nothing for none
      kObject,   // an object field: the full name
      kEventId,  // the record's event id, in hexadecimal
      kOther,    // any other field's text
    };
    enum class Shape {
      kAsIs,
      kAsFolder,       // with a '/' after it when the watcher's flags say folder
      kLastComponent,  // what follows the last '/'
    };
    Kind kind = Kind::kOther;
    const LayoutField* field = nullptr;  // null for kEventId
    Shape shape = Shape::kAsIs;
    std::string whenEmpty;  // what the line holds instead of an empty value
  };
  // What a line is made of: the values, and every fixed text that can stand
  // between them. A text that no fixed text overlaps can be in the line
  // only within one value.
  struct Parts {
    std::vector<Part> values;
    std::vector<std::string> fixed;
  };

  ShortLine(const RecordLayout& layout, bool utc);
  // The line of one record into *line; id is the record's event id (for a
  // layout without a time field).
  void Format(uint64_t id, const uint8_t* record, const ObjectNameLookup& objectName, std::string* line) const;
  const Parts& parts() const { return parts_; }
  // The text one part has in the line of the record (whenEmpty for an
  // empty one); for a kAsFolder part the folder's '/' is left to the caller.
  std::string PartText(const Part& part, uint64_t id, const uint8_t* record, const ObjectNameLookup& objectName) const;
  // The watcher's flags field when the line is the watcher's form, else null.
  const LayoutField* folderFlags() const { return kind_ != nullptr ? flags_ : nullptr; }

 private:
  std::string Generic(uint64_t id, const uint8_t* record, const ObjectNameLookup& objectName) const;
  void Watch(const uint8_t* record, const ObjectNameLookup& objectName, std::string* line) const;
  Parts GenericParts() const;
  Parts WatchParts() const;

  const RecordLayout& layout_;
  bool utc_;
  const LayoutField* time_ = nullptr;
  // The watcher's fields, when the layout is the watcher's (all set), else null.
  const LayoutField* kind_ = nullptr;
  const LayoutField* flags_ = nullptr;
  const LayoutField* pid_ = nullptr;
  const LayoutField* uid_ = nullptr;
  const LayoutField* file_ = nullptr;
  const LayoutField* program_ = nullptr;
  const LayoutField* other_ = nullptr;
  const LayoutField* size_ = nullptr;
  const LayoutField* seconds_ = nullptr;  // a lost record's span; optional
  Parts parts_;
};

}  // namespace lgvcli
