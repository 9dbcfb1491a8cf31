// Report folder paths: the expansion of "%Report%" and the separator rule.
//
// POSIX: the separator is '/', and only '/'. A path whose last character is
// already '/' gets none; doubled separators count as one anyway. A final
// '\' is part of the folder's name here, so it gets a '/' too: the folders
// of the databases are then named inside the report folder, where they are
// opened (relative to its descriptor), not beside it.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "storage/host_string.h"
#include "tessel/tessel.h"

namespace lgv {

// Appends '/' unless path is empty or already ends in '/'.
[[nodiscard]] tResult AddSeparator(HostString* path);

// The host's expansion of 8-bit text (such as "%Report%" or "%host%"):
// a string object holding it is made under owner, EXPAND_MESSAGE is sent
// from sender with the string object as its object (sender null: from the
// string object itself, with no object), and the object's text is read back
// into out. *handled receives the message's result when given.
[[nodiscard]] tResult ExpandText(const char* text, tessel::iObj* owner, tessel::iObj* sender, HostString* out,
                                 tResult* handled);

}  // namespace lgv
