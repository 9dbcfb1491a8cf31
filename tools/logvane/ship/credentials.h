// A user name and password for the NATS server, never from the command line
// alone: a command line is readable by every local user in
// /proc/PID/cmdline, a file of mode 0600 or the environment of one's own
// process is not.
//   --user NAME           the user
//   --password-file FILE  the password: the file's first line
//   NATS_PASSWORD         the password, when no file is given
// A password in a --server URL still works, and is warned about.
#pragma once

#include <string>

#include "ship_options.h"

namespace lgvcli {

// Fills o->password from the file or the environment. False with *error
// (naming the file, never the password) when the file cannot be read, or a
// password is given without --user; *usage then says it is a usage error.
[[nodiscard]] bool ResolveCredentials(ShipOptions* o, bool* usage, std::string* error);

}  // namespace lgvcli
