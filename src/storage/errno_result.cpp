/*
 * Folds errno values of one cause into one result code through a single stateless switch, whose
 * default keeps an unlisted value a failure, never success.
 */
#include "storage/errno_result.h"

#include <errno.h>

namespace lgv {

tResult ResultFromErrno(int err) {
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
