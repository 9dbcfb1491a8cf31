// Ctrl-C and SIGTERM as a request to stop, not a kill: a command ends after
// the record it is working on and says on stderr how far it got. The
// handlers are installed without SA_RESTART, so a read(2) or poll(2) that is
// waiting returns EINTR and the command sees the request at once.
#pragma once

namespace lgvcli {

// Installs the handlers for SIGINT and SIGTERM, and ignores SIGPIPE so that
// a closed output pipe reads as EPIPE from the write (output.h decides what
// that means).
void InstallInterruptHandlers();

// True once SIGINT or SIGTERM arrived.
bool Interrupted();

// The signal that arrived (SIGINT or SIGTERM), 0 when none.
int InterruptSignal();

}  // namespace lgvcli
