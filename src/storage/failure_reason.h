// Why an operating-system call on a file or folder failed, for the host's
// trace: the engine's result codes say what failed (LGV_E_WRITE_FAILED "file write
// failed"), and these lines add the file's name and the system's reason,
// e.g. "lgv\tcannot write 94 bytes at offset 53248 to
// /r/05/00000003_events.dat: No space left on device".
//
// Every line goes out at level 300 (errors) in one call of the host's
// tracer, which keeps the lines of concurrent threads apart; nothing here
// holds state, so any thread may report at any time. The reason is added to
// the result code, never put in its place: callers return what they did.
// Nothing is gathered (no property read, no text made) when the host would
// drop the line.
#pragma once

#include <cstddef>

#include "base/result.h"
#include "tessel/tessel.h"

namespace lgv {

// The system's text for errno err ("No space left on device"), in buf.
const char* ErrnoText(int err, char* buf, size_t size);

// "lgv\tcannot VERB PATH: REASON" for an errno of the engine's own OS calls;
// obj picks the host's tracer (null: the current one).
void TraceOsFailure(tessel::iObj* obj, const char* verb, const char* path, int err);

// The same with a result code for REASON ("0x80000045 (Access denied)"), for
// host calls that report no errno.
void TraceCodeFailure(tessel::iObj* obj, const char* verb, const char* path, tResult r);

// "lgv\tcannot VERB NAME SUFFIX: REASON" for a failed call r of a host file
// object: NAME is the object's file name, REASON the text of the errno the
// object reports (PROP_FILE_LAST_ERROR), or r where it reports none.
void TraceFileFailure(tessel::iObj* file, const char* verb, const char* suffix, tResult r);

}  // namespace lgv
