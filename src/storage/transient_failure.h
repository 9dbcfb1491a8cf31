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

// True for 0x8000006C (EMFILE, ENFILE), 0x80000041 (ENOMEM), 0x80000045
// (EACCES, EPERM), 0x80000059 (EIO and other media errors) and 0x80000066
// (EROFS, read-only inspection).
bool IsTransientFailure(tResult r);

}  // namespace lgv
