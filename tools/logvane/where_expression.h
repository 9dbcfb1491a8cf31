// --where EXPR of the reading commands: a test of one field of a
// database's layout, turned into the inspection layer's record tests
// (logvane/record_filter.h), so that records are selected by their bytes and
// never by the text they would print.
//
//   EXPR  = FIELD OP VALUE
//   OP    = "=" | "!=" | "<" | "<=" | ">" | ">="
//   an integer field: VALUE a number, the word of a named value
//                     (kind=delete), or "none" for the field's none value
//   an object field:  "=" or "!=" only; VALUE the full name or a glob over
//                     it ('*' any run, '?' one character: file=/etc/*,
//                     program=*/sshd)
//   a filetime or unixtime field: VALUE a time as --since takes it
//                     (time>=-1h); a Unix time's whole seconds compare
//                     as the instant would (t<10.5 is t<=10)
//   a hex field:      "=" or "!=" only; VALUE the field's bytes in hex, or
//                     its leading bytes and a '*' (hash=0a1b*)
//   a utf16 field:    "=" or "!=" only; VALUE the text or a glob over it
#pragma once

#include <string>

#include "logvane/record_filter.h"
#include "record_layout.h"

namespace lgvcli {

// The help text of --where, for every command that takes it.
inline constexpr char kWhereHelp[] =
    "only records whose field FIELD=VALUE (also !=, <, <=, >, >=); values of named fields by name "
    "(kind=delete), objects by full name or a glob over it (file=/etc/*, program=*/sshd), none for a "
    "none value, times as --since takes them, hex fields by their bytes in hex (or leading bytes and *), text "
    "fields by text or glob; repeat it: all must hold";

// Adds the test of text to *filter. False with *error saying what is wrong
// (the fields there are, the operators a field takes, the words it knows).
[[nodiscard]] bool AddWhere(const std::string& text, const RecordLayout& layout, logvane::survey::RecordFilter* filter,
                            std::string* error);

}  // namespace lgvcli
