// Small text files a database folder keeps beside its segments (the record
// layout, the limits a watcher set): read whole, replaced whole.
//
// Write order for crash safety: a leftover "<new name>" of an earlier crash
// is removed; the bytes go to "<new name>" made with O_EXCL | O_NOFOLLOW;
// fsync; close; rename over "<name>"; fsync of the folder. A kill at any
// point leaves the old file or the new one whole, never a mix, and at most
// a leftover "<new name>" that the next replacement removes. Neither name is
// ever followed through a link.
#pragma once

#include <cstddef>
#include <string>

#include "logvane/result.h"

namespace lgv::small_file {

// Reads path (O_NOFOLLOW) into *bytes, at most maxBytes + 1 of them (a
// longer file is not one of these: the caller sees size > maxBytes).
// LGV_OK with *exists false when there is no file; LGV_E_READ_FAILED with
// "<path>: <reason>" in *error.
[[nodiscard]] logvane::tResult Read(const std::string& path, size_t maxBytes, std::string* bytes, bool* exists,
                                    std::string* error);

// Read of a small file that starts with the line magicLine (given with its
// "\n") and ends with a newline: *lines is what follows the magic line, its
// last newline included. LGV_OK with *exists false when there is no file;
// LGV_E_DAMAGED with "<path>: not a <kind>" for a file that is not one (or
// is longer than maxBytes); else as Read.
[[nodiscard]] logvane::tResult ReadTagged(const std::string& path, const std::string& magicLine, size_t maxBytes,
                                          const char* kind, std::string* lines, bool* exists, std::string* error);

// Replaces reportFolder/databaseFolderName/name with bytes through newName,
// in the order above. The database folder is opened without following a
// link. LGV_OK; LGV_E_NOT_FOUND when a folder is missing; else
// LGV_E_WRITE_FAILED, with "<path>: <reason>" in *error.
[[nodiscard]] logvane::tResult Replace(const std::string& reportFolder, const std::string& databaseFolderName,
                                       const char* name, const char* newName, const std::string& bytes,
                                       std::string* error);

}  // namespace lgv::small_file
