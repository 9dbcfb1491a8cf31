// logvane [--folder CENTRAL] collect --server URL[,URL...] [--stream NAME] [--subject FILTER]
//                                   [--durable NAME] [--limit NAME=VALUE]... [--creds FILE]
//                                   [--tls-ca FILE] [--insecure] [--once]
//
// Takes what `logvane ship` published from a JetStream durable consumer
// into the central report folder, every record once, with its names (see
// docs/collect.md). Built without the NATS C client, the command is there
// and says so.

#include <memory>

#include "collect/collect_options.h"
#include "command.h"
#include "exit_codes.h"
#include "output.h"

#ifdef LOGVANE_HAVE_NATS
#include "collect/collector.h"
#endif

namespace lgvcli {

void DefineCollectCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<collect::CollectOptions>();
  CLI::App* sub = app.add_subcommand("collect", "store what ship published into this folder, each record once");
  sub->add_option("--server", o->server, "NATS server URL(s), comma-separated (nats://host:port or tls://...)")
      ->required();
  sub->add_option("--stream", o->stream, "JetStream stream the shippers publish to")->capture_default_str();
  sub->add_option("--subject", o->subject, "the subjects to take (disjoint filters scale out)")->capture_default_str();
  sub->add_option("--durable", o->durable, "the durable consumer's name (one per subject filter)")
      ->capture_default_str();
  sub->add_option("--limit", o->limits,
                  "NAME=VALUE for this run, as for add; any --limit replaces the default budget "
                  "(the lesser of 10% of the file system and 4G for the folder, daily segments)")
      ->allow_extra_args(false);
  sub->add_option("--creds", o->creds, "NATS credentials file");
  sub->add_option("--tls-ca", o->tlsCa, "CA certificates to trust for TLS");
  sub->add_flag("--insecure", o->insecure, "allow plain text to a server that is not this machine");
  sub->add_flag("--once", o->once, "stop when the consumer has nothing pending");
  sub->callback([o, run] {
    *run = [o](Session& s) -> int {
#ifdef LOGVANE_HAVE_NATS
      return collect::RunCollect(s, *o);
#else
      (void)s;
      return ReportError("this logvane was built without the NATS C client (libnats): collect is not available");
#endif
    };
  });
}

}  // namespace lgvcli
