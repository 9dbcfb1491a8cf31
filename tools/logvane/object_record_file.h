// One object record read straight from a dictionary's record file.
//
// The interface rebuilds names and walks parent chains but does not give an
// object's stored name form (UTF-8 or UTF-16, bit 0 of NameFlags) or its
// own record; `info` reads those here. Read-only: the file is opened
// O_RDONLY, nothing is created or locked. A record being written by another
// process may read torn; what is read is shown as read, not relied on.
#pragma once

#include <cstdint>
#include <string>

#include "dictionary/object_record.h"

namespace lgvcli {

// The record file of the dictionary an object id names: the global
// dictionary's g_objid.dat for database 0 with dictionary id 0, else the
// segment's objid.dat in the database's folder. Empty when the id does not
// name a dictionary by itself (dictionary id 0 of another database means
// "the current segment").
std::string ObjectRecordPath(const std::string& reportFolder, const std::string& databaseFolderName, uint32_t index,
                             uint32_t localHigh);

// Record number (from 1) of a "PLDB" file of 29-byte records. On failure
// *error says why.
[[nodiscard]] bool ReadObjectRecord(const std::string& path, uint32_t number, lgv::ObjectRecord* out,
                                    std::string* error);

}  // namespace lgvcli
