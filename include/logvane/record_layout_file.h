// The record layout file of a database folder: where it is, how it is
// framed and how it is replaced. The engine keeps the file's bytes; what its
// layout line means (the field grammar, the decoding of records) is the
// tools' (docs/record-layout.md).
//
// The engine itself never reads or writes this file and never deletes it:
// it outlives rotation, retention and purge. Nothing here takes a lock:
// a live writer of the database need not stop.
#pragma once

#include <string>

#include "logvane/result.h"

namespace logvane {

// The path of the layout file of a database folder.
std::string RecordLayoutPath(const std::string& databaseFolder);

// Reads the layout line of the database folder's layout file (without its
// '\n'). 0 with *exists false when there is none; 0 with *exists true and
// *line set; LGV_E_DAMAGED when the file is not a layout file (too large,
// no magic line, not ended by '\n', more than one layout line);
// LGV_E_READ_FAILED when it cannot be opened or read. *error is set
// ("<path>: <what>") on every failure. The file is opened O_NOFOLLOW.
[[nodiscard]] tResult ReadRecordLayout(const std::string& databaseFolder, std::string* line, bool* exists,
                                       std::string* error);
// The same, with the grammar version of the file's first line in *version
// (1 or 2; another version is LGV_E_DAMAGED).
[[nodiscard]] tResult ReadRecordLayout(const std::string& databaseFolder, std::string* line, int* version, bool* exists,
                                       std::string* error);

// Replaces the layout file of database folder databaseFolderName of the
// report folder with one holding line, atomically: readers see the old file
// or the new one, never a part. The report folder may be a link (it is
// resolved once, as the engine does); the database folder and the files in
// it are opened without following one. Order: a leftover new file of an
// earlier crash is removed, the new file is made (O_CREAT | O_EXCL |
// O_NOFOLLOW), written, synced, renamed over the file, and the folder
// synced. LGV_E_INVALID_ARG for a line holding '\n' or too long for the
// file; LGV_E_NOT_FOUND when a folder is missing; LGV_E_WRITE_FAILED; with
// *error set ("<path>: <reason>").
[[nodiscard]] tResult WriteRecordLayout(const std::string& reportFolder, const std::string& databaseFolderName,
                                        const std::string& line, std::string* error);
// The same with the grammar version the line is written in (1 or 2; another
// is LGV_E_INVALID_ARG); the form above writes version 1.
[[nodiscard]] tResult WriteRecordLayout(const std::string& reportFolder, const std::string& databaseFolderName,
                                        const std::string& line, int version, std::string* error);

}  // namespace logvane
