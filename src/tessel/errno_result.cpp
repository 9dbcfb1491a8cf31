#include "base/errno_result.h"
#include "tessel/host.h"

namespace tessel::host {

// The engine tells a missing file (not found) from a transient failure
// (resources, memory, access, I/O) by these codes, and maps its own OS calls
// by the same table: one map for both sides of the host facade.
tResult ResultFromErrno(int err) { return lgv::ResultFromErrno(err); }

}  // namespace tessel::host
