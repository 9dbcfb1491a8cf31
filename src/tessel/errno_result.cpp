#include <cerrno>

#include "logvane/result.h"
#include "tessel/host.h"

namespace tessel::host {

// The mapping is part of what the engine relies on to tell a missing file
// (not found) from a transient failure (resources, memory, access, I/O).
tResult ResultFromErrno(int err) {
  switch (err) {
    case 0: return logvane::LGV_OK;
    case ENOENT: return logvane::LGV_E_NOT_FOUND;
    case EMFILE:
    case ENFILE: return logvane::LGV_E_INSUFFICIENT_RESOURCES;
    case ENOMEM: return logvane::LGV_E_OUT_OF_MEMORY;
    case EACCES:
    case EPERM: return logvane::LGV_E_ACCESS_DENIED;
    case EROFS: return logvane::LGV_E_PROHIBITED;
    default: return logvane::LGV_E_MEDIA_ERROR;
  }
}

}  // namespace tessel::host
