// Transient failures: the file may be perfectly sound, the operation just
// could not run now (descriptors or memory exhausted, access refused, an I/O
// error, a read-only file system or inspection mode). Whoever decides that a
// segment is failed, or that files must be deleted, must not do so on one of
// these codes: it returns the code and lets the next use try again.
//
// "Not found" (a missing file) and the codes for damaged content are not
// transient.
#pragma once

#include "base/result.h"

namespace lgv {

// True for LGV_E_INSUFFICIENT_RESOURCES (EMFILE, ENFILE), LGV_E_OUT_OF_MEMORY (ENOMEM), LGV_E_ACCESS_DENIED
// (EACCES, EPERM), LGV_E_MEDIA_ERROR (EIO and other media errors) and LGV_E_PROHIBITED
// (EROFS, read-only inspection).
bool IsTransientFailure(tResult r);

}  // namespace lgv
