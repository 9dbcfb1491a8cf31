// The run of `logvane ship`: follows databases and publishes their events,
// and `logvane ship --consume`: reads a stream back to JSON Lines.
#pragma once

#include "session.h"
#include "ship_options.h"

namespace lgvcli {

// Exit status (exit_codes.h).
int RunShip(Session& session, const ShipOptions& o);
int RunConsume(const ShipOptions& o);

}  // namespace lgvcli
