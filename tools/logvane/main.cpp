// logvane [--folder DIR] [--trace LEVEL] [--read-only] [--version] COMMAND ...
//
// Exit status: 0 success, 1 an operation failed, 2 the command line is wrong.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "limit_setting.h"
#include "output.h"
#include "session.h"

namespace lgvcli {
namespace {

constexpr CommandEntry kCommands[] = {
    {&DefineAddCommand},   {&DefineEventsCommand}, {&DefineUpdateCommand},
    {&DefineStatsCommand}, {&DefinePurgeCommand},  {&DefineDatabasesCommand},
    {&DefineFindCommand},
    {&DefineNameCommand},
    {&DefineInfoCommand},
    {&DefinePropCommand},
    {&DefineObjectsCommand},
    {&DefineLayoutCommand},
    {&DefineVerifyCommand},
    {&DefineDiskUsageCommand},
    {&DefineVacuumCommand},
    {&DefineShipCommand},
    {&DefineWatchCommand},
    {&DefineReportCommand},
    {&DefineCollectCommand},
};

int Main(int argc, char** argv) {
  CLI::App app{"Logvane report database: append, read and inspect the events and objects of a report folder."};
  app.name("logvane");
  app.require_subcommand(1);
  app.fallthrough();  // global options may stand after the command too

  std::string folder;
  std::string trace;
  bool readOnly = false;
  app.add_option("--folder", folder, "report folder (default: the embedded default report folder)");
  app.add_option("--trace", trace,
                 "trace level on stderr: 300 errors, 500 and 600 details, 0 none (default: $LOGVANE_TRACE, else 300)");
  app.add_flag("--read-only", readOnly,
               "open for inspection even for a writing command (reading commands always do): create, write, delete "
               "and lock nothing");
#ifndef LOGVANE_CLI_VERSION
#define LOGVANE_CLI_VERSION "unknown"
#endif
  app.set_version_flag("--version", std::string("logvane ") + LOGVANE_CLI_VERSION);

  CommandRun run;
  for (const CommandEntry& c : kCommands) c.define(app, &run);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // An unknown command word reaches CLI11 as a stray argument; name it
    // rather than saying that a command is missing.
    std::vector<std::string> stray = app.remaining();
    if (app.get_subcommands().empty() && !stray.empty() && !stray.front().empty() && stray.front()[0] != '-') {
      return ReportUsage(fmt::format("unknown command '{}' (see logvane --help)", stray.front()));
    }
    (void)app.exit(e);
    return kExitUsage;
  }

  GlobalOptions options;
  options.folder = folder;
  options.readOnly = readOnly;
  if (trace.empty()) {
    const char* env = std::getenv("LOGVANE_TRACE");
    if (env != nullptr) trace = env;
  }
  if (!trace.empty()) {
    uint64_t level;
    if (!ParseCount(trace, &level) || level > 0xFFFFFFFFu) {
      return ReportUsage(fmt::format("--trace takes a number, got '{}'", trace));
    }
    options.traceLevel = uint32_t(level);
  } else {
    // Errors by default: the engine's level-300 lines name the file and the
    // system's reason behind a failure that the result code only classifies.
    options.traceLevel = tessel::TRACE_ERROR;
  }
  if (!run) return ReportUsage("no command");
  InstallInterruptHandlers();
  try {
    Session session(options);
    int status = run(session);
    // Lines still buffered go out before the status says all went well.
    FlushOutput();
    // A run that failed before storing anything leaves no report folder it made.
    if (status != kExitOk && status != kExitInterrupted) session.DiscardFolderIfMadeInVain();
    return status;
  } catch (const OutputFailed& e) {
    // The session has closed by now (unwinding), so a writer's records are
    // stored and its lock is released before the message.
    if (e.errnoValue == EPIPE && QuietOnClosedPipe()) return kExitOk;
    return ReportError(std::string("writing standard output: ") + std::strerror(e.errnoValue));
  }
}

}  // namespace
}  // namespace lgvcli

int main(int argc, char** argv) {
  try {
    return lgvcli::Main(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "logvane: {}\n", e.what());
  } catch (...) {
    fmt::print(stderr, "logvane: unexpected failure\n");
  }
  return lgvcli::kExitFailure;
}
