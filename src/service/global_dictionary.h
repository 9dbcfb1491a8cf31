// The process-wide global object dictionary (g_objbt.dat, g_objid.dat,
// g_objdt.dat in the report folder, dictionary id 0), shared by every
// service object and every database of the process.
//
// The user count changes only through the host's atomic increment and
// decrement, and only under the process-wide share mutex, so that the first
// user opens the dictionary before any later user can see it, and a failed
// open leaves the count as it was.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "dictionary/object_dictionary.h"
#include "storage/logvane_helper.h"
#include "tessel/tessel.h"

namespace lgv {

// The open global dictionary, or null.
cObjectDictionary* GlobalDictionary();
// Current user count (for diagnostics and tests).
int32_t GlobalDictionaryUsers();

// The global dictionary step of Initialize: raises the user count; the first
// user binds helper to folder (creating the folder unless read-only) and
// opens the three files through it. On any failure the count is lowered
// again and nothing stays open: 0x800000C3.
[[nodiscard]] tResult AcquireGlobalDictionary(cLogvaneHelperTessel* helper, tessel::iObj* parent,
                                              const char16_t* folder, bool readOnly);
// One more share of the open dictionary, for a database that takes it as
// shared dictionary and may outlive its service's Close; null (and no share)
// when none is open.
cObjectDictionary* ShareGlobalDictionary();
// Lowers the user count; the last user destroys the dictionary (releasing its files).
void ReleaseGlobalDictionary();

}  // namespace lgv
