// What the segment files of a database say is missing in a span: damaged
// or set-aside segments, ids with no files left between kept ones, and the
// segments retention dropped before the oldest one kept. From the
// inspection's listing (logvane/survey.h), which reads and locks nothing
// beyond directory entries and headers.
#pragma once

#include <cstdint>
#include <vector>

#include "logvane/survey.h"
#include "report/report_figures.h"

namespace lgvcli::report {

// Appends to *out what concerns [since, until] (file times; 0 and
// UINT64_MAX for none). A segment covers the time from its creation to the
// next segment's (to the end of time for the last one).
void FindMissingSegments(const logvane::survey::DatabaseEntry& db, uint32_t recordSize, uint64_t since, uint64_t until,
                         std::vector<MissingEntry>* out);

// Unix seconds as a file time (0 stays 0: not known).
uint64_t UnixToFileTime(int64_t seconds);

}  // namespace lgvcli::report
