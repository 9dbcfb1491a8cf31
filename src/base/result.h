// Result codes inside the engine: the public codes, under short names.
#pragma once

#include "logvane/result.h"

namespace lgv {
using logvane::tResult;
using namespace logvane;  // LGV_* codes, Succeeded, Failed, ResultName
}  // namespace lgv
