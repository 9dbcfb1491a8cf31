// The result code of an operating-system failure, mapped as the host maps
// the errno of its own file operations, so that the engine's direct OS calls
// (folder listing, folder lock) report the same codes for the same causes.
#pragma once

#include "base/result.h"

namespace lgv {

// ENOENT/ENOTDIR 0x8000004C "Not found", EMFILE/ENFILE 0x8000006C
// "Insufficient resources", ENOMEM 0x80000041, EACCES/EPERM 0x80000045,
// EROFS 0x80000066, EWOULDBLOCK 0x8000004F "Locked", EIO and the rest
// 0x80000059 "Media error".
tResult ResultFromErrno(int err);

}  // namespace lgv
