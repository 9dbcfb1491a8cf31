// A database's record layout: named fields at fixed offsets of its event
// records, so that `events -o json|csv` prints values rather than hex.
//
// Written form (what `layout set` takes and `layout show` prints):
//   LAYOUT = FIELD { "," FIELD }
//   FIELD  = NAME ":" TYPE "@" OFFSET [ "+" LENGTH ] [ VALUES ] [ "!" NONE ]
//   NAME   = letter or "_", then letters, digits, "_" (at most 64; unique)
//   VALUES = "{" WORD "=" NUMBER { "," WORD "=" NUMBER } "}"   integer types only
//   WORD   = letter or "_", then letters, digits, "_", "-" (at most 64); a
//            word and a number each at most once in a field
//   NONE   = NUMBER: the value that means "none" (printed as null / left out)
//   NUMBER = decimal, "-" allowed for i8..i64; it must fit the field
//   TYPE   = u8 | u16 | u32 | u64 | i8 | i16 | i32 | i64   little-endian integers
//          | filetime      8 bytes, 100-ns units since 1601-01-01 UTC
//          | unixtime      seconds since 1970-01-01 UTC, signed; 8 bytes, or +4
//          | objid         8-byte object id, printed with the object's full name
//          | hex           LENGTH bytes (required) as hexadecimal
//          | utf16         LENGTH bytes (required, even) of UTF-16LE text, up to a 0
//   OFFSET, LENGTH: decimal byte counts; every field ends within the record.
// e.g. "time:filetime@0,kind:u16@8{open=1,close=2},pid:u32@10!0,file:objid@14".
// VALUES and NONE are grammar version 2 (the layout file's first line says
// which); a layout without them is version 1 and reads as it always did.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lgvcli {

struct LayoutField {
  enum class Type { kUnsigned, kSigned, kFileTime, kUnixTime, kObjectId, kHex, kUtf16 };
  struct NamedValue {
    std::string word;
    uint64_t raw = 0;  // the field's value as RawValue gives it
  };
  std::string name;
  Type type = Type::kUnsigned;
  uint32_t offset = 0;
  uint32_t length = 0;             // bytes
  std::vector<NamedValue> values;  // in written order
  bool hasNone = false;
  uint64_t none = 0;  // as RawValue gives it

  bool IsInteger() const { return type == Type::kUnsigned || type == Type::kSigned; }
  // An integer field's value: unsigned as it is, signed sign-extended to 64
  // bits (two's complement), so that named values and none compare as one
  // 8-byte word whatever the width.
  uint64_t RawValue(const uint8_t* record) const;
  // True when an integer field holds its none value.
  bool IsNone(const uint8_t* record) const { return hasNone && RawValue(record) == none; }
  // The word of a raw value, or null when it has none.
  const std::string* WordOf(uint64_t raw) const;
  // The raw value of a word; false when the field has no such word.
  [[nodiscard]] bool ValueOfWord(const std::string& word, uint64_t* raw) const;
};

struct RecordLayout {
  std::vector<LayoutField> fields;
  bool empty() const { return fields.empty(); }
  // The first time field (filetime or unixtime), or null.
  const LayoutField* TimeField() const;
  // The field of that name, or null.
  const LayoutField* Field(const std::string& name) const;
  // The grammar version the written form needs: 2 when a field has named
  // values or a none value, else 1.
  int GrammarVersion() const;
  // Whether a field is an object id (whose names a reader then reads).
  bool NamesObjects() const;
};

// Reads the written form of the given grammar version (a version 1 layout
// has no VALUES and no NONE). False with *error naming the field and what
// is wrong.
[[nodiscard]] bool ParseLayout(const std::string& text, uint32_t recordSize, RecordLayout* out, std::string* error,
                               int grammarVersion = 2);
std::string FormatLayout(const RecordLayout& layout);
// One field's TYPE word ("u16", "objid", ...).
std::string TypeWord(const LayoutField& f);

// The layout file of a database folder: *exists false when it has none.
[[nodiscard]] bool ReadLayoutFile(const std::string& databaseFolder, uint32_t recordSize, RecordLayout* out,
                                  bool* exists, std::string* error);
// Replaces it atomically (a new file in the folder, synced, renamed over
// the old one, the folder synced); the folder is opened without following
// a link in its place.
[[nodiscard]] bool WriteLayoutFile(const std::string& reportFolder, const std::string& databaseFolderName,
                                   const RecordLayout& layout, std::string* error);

// The time a time field holds, as a file time (0: none or before 1601).
uint64_t FieldFileTime(const LayoutField& f, const uint8_t* record);

// The field's value for JSON: numbers (or the word of a named value), null
// for the none value, ISO times, hex and text strings, and for an object id
// {"id": "...", "name": full name or null}; objectName gives the name (null
// for none).
using ObjectNameLookup = std::function<const std::string*(uint64_t id)>;
nlohmann::json FieldJson(const LayoutField& f, const uint8_t* record, const ObjectNameLookup& objectName);
// The same as one CSV cell's text (an object id as its full name, or its id
// when the name cannot be had).
std::string FieldText(const LayoutField& f, const uint8_t* record, const ObjectNameLookup& objectName);

// 100-ns units since 1601 as "2024-05-01T10:00:00.1234567Z".
std::string FormatFileTimeExact(uint64_t fileTime);

}  // namespace lgvcli
