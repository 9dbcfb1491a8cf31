// logvane ship DB... --server URL [--stream NAME] [--subject PREFIX] [--cursor-file F]
//                    [--creds FILE] [--user NAME [--password-file FILE]] [--tls-ca FILE] [--host NAME] [--replicas N]
//                    [--max-in-flight N] [--insecure] [--once]
// logvane ship --consume --server URL [--stream NAME] [--subject FILTER] [--idle-ms MS]
//
// Publishes every event of the databases to NATS JetStream once (see
// docs/ship.md). Built without the NATS C client, the command is there and
// says so.

#include <memory>

#include "command.h"
#include "exit_codes.h"
#include "output.h"
#include "ship_options.h"

#ifdef LOGVANE_HAVE_NATS
#include "credentials.h"
#include "shipper.h"
#endif

namespace lgvcli {

void DefineShipCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<ShipOptions>();
  CLI::App* sub = app.add_subcommand("ship", "publish the events of databases to NATS JetStream, each once");
  sub->add_option("databases", o->databases, "0..47, or names of dynamic databases");
  sub->add_option("--server", o->server, "NATS server URL(s), comma-separated (nats://host:port or tls://...)")
      ->required();
  sub->add_option("--stream", o->stream, "JetStream stream, made when missing")->capture_default_str();
  sub->add_option("--subject", o->subject,
                  "subject prefix: messages go to PREFIX.HOST.DB (with --consume: the subject filter, default "
                  "PREFIX.>)")
      ->capture_default_str();
  sub->add_option(
      "--cursor-file", o->cursorFile,
      "the last acknowledged cursor (several databases: FILE.<database>); replaced as acknowledgements come");
  sub->add_option("--creds", o->creds, "NATS credentials file");
  sub->add_option("--user", o->user, "NATS user; its password from --password-file or NATS_PASSWORD");
  sub->add_option("--password-file", o->passwordFile,
                  "file whose first line is the password of --user (not on the command line, where every local "
                  "user can read it)");
  sub->add_option("--tls-ca", o->tlsCa, "CA certificates to trust for TLS");
  sub->add_option("--host", o->host,
                  "host name in messages and subjects (default: an id derived from /etc/machine-id)");
  sub->add_option("--replicas", o->replicas, "replicas of a stream that is made")->capture_default_str();
  sub->add_option("--max-in-flight", o->maxInFlight, "messages published and not acknowledged yet, at most")
      ->capture_default_str();
  sub->add_flag("--insecure", o->insecure, "allow plain text to a server that is not this machine");
  sub->add_flag("--once", o->once, "stop once everything recorded so far was acknowledged");
  sub->add_flag("--consume", o->consume, "read the stream back as JSON Lines instead");
  sub->add_option("--idle-ms", o->idleMs, "--consume ends after this long without a message")->capture_default_str();
  sub->callback([o, run] {
    *run = [o](Session& s) -> int {
      (void)s;
#ifdef LOGVANE_HAVE_NATS
      bool usage = false;
      std::string error;
      if (!ResolveCredentials(o.get(), &usage, &error)) return usage ? ReportUsage(error) : ReportError(error);
      if (o->consume) return RunConsume(*o);
      return RunShip(s, *o);
#else
      return ReportError("this logvane was built without the NATS C client (libnats): ship is not available");
#endif
    };
  });
}

}  // namespace lgvcli
