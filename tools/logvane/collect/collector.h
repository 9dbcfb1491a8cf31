// `logvane collect`: the loop that takes shipped messages from JetStream
// into the central folder (docs/collect.md).
#pragma once

#include "collect/collect_options.h"
#include "session.h"

namespace lgvcli::collect {

// Runs until SIGINT/SIGTERM (or, with --once, until the consumer has
// nothing pending); returns the exit status.
int RunCollect(Session& session, const CollectOptions& o);

}  // namespace lgvcli::collect
