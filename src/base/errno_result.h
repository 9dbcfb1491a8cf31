// The result code of an operating-system failure: the one map of errno to
// result code, used by the engine's direct OS calls (folder listing, folder
// lock, folder identity, stat of its own files) and by our host layer's file
// and folder operations (tessel::host::ResultFromErrno), so that the same
// cause reports the same code on either side of the host facade.
//
// What must stay true: a missing file or folder (ENOENT, and ENOTDIR, a path
// through something that is no folder, where nothing of ours can be) is
// LGV_E_NOT_FOUND, and only that; resources, memory, access and I/O are the
// transient failures the engine retries (storage/transient_failure.h).
// Callers that must tell a planted entry from a missing one decide that
// before they map (storage/folder_handle.h: LGV_E_INVALID_TYPE).
#pragma once

#include <cerrno>

#include "base/result.h"

namespace lgv {

// ENOENT/ENOTDIR LGV_E_NOT_FOUND, EMFILE/ENFILE
// LGV_E_INSUFFICIENT_RESOURCES, ENOMEM LGV_E_OUT_OF_MEMORY, EACCES/EPERM
// LGV_E_ACCESS_DENIED, EROFS LGV_E_PROHIBITED, EWOULDBLOCK (EAGAIN: a lock
// held elsewhere) LGV_E_LOCKED, EIO and the rest LGV_E_MEDIA_ERROR; 0 LGV_OK.
constexpr tResult ResultFromErrno(int err) {
  switch (err) {
    case 0: return LGV_OK;
    case ENOENT:
    case ENOTDIR: return LGV_E_NOT_FOUND;
    case EMFILE:
    case ENFILE: return LGV_E_INSUFFICIENT_RESOURCES;
    case ENOMEM: return LGV_E_OUT_OF_MEMORY;
    case EACCES:
    case EPERM: return LGV_E_ACCESS_DENIED;
    case EROFS: return LGV_E_PROHIBITED;
    case EWOULDBLOCK: return LGV_E_LOCKED;
    default: return LGV_E_MEDIA_ERROR;
  }
}

}  // namespace lgv
