/*
 * Sorts result codes with a plain switch; a code not listed counts as lasting.
 */
#include "storage/transient_failure.h"

namespace lgv {

bool IsTransientFailure(tResult r) {
  switch (r) {
    case LGV_E_INSUFFICIENT_RESOURCES:
    case LGV_E_OUT_OF_MEMORY:
    case LGV_E_ACCESS_DENIED:
    case LGV_E_MEDIA_ERROR:
    case LGV_E_PROHIBITED: return true;
    default: return false;
  }
}

}  // namespace lgv
