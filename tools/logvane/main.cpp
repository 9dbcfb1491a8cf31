// logvane [--folder DIR] [--trace LEVEL] [--read-only] [--version] COMMAND ...
//
// Exit status: 0 success, 1 an operation failed, 2 the command line is wrong.

#include <algorithm>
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
    {&DefineAddCommand},    {&DefineEventsCommand},    {&DefineUpdateCommand},  {&DefineStatsCommand},
    {&DefinePurgeCommand},  {&DefineDatabasesCommand}, {&DefineFindCommand},    {&DefineNameCommand},
    {&DefineInfoCommand},   {&DefinePropCommand},      {&DefineObjectsCommand}, {&DefineLayoutCommand},
    {&DefineVerifyCommand}, {&DefineDiskUsageCommand}, {&DefineVacuumCommand},  {&DefineShipCommand},
    {&DefineWatchCommand},  {&DefineReportCommand},    {&DefineCollectCommand},
};

// "--definitions": every command and its options as the parser knows them,
// one per line - "COMMAND" for a command (a subcommand as "layout set"),
// "COMMAND OPTION" for each of its option names, "COMMAND OPTION {a,b}" for
// one that takes only those values. The man page and the completion are
// checked against it (tests/cli/cli_definitions_test.cpp), so a command or
// option added here and missing there fails the build's tests.
void PrintDefinitions(const CLI::App& app, const std::string& path) {
  auto line = [&](const std::string& text) { fmt::print("{}\n", text); };
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional()) continue;
    std::string choices;
    const std::string type = opt->get_type_name();
    if (size_t open = type.find(":{"); open != std::string::npos) choices = " " + type.substr(open + 1);
    for (const std::string& s : opt->get_snames()) line(fmt::format("{} -{}{}", path, s, choices));
    for (const std::string& l : opt->get_lnames()) line(fmt::format("{} --{}{}", path, l, choices));
  }
  for (const CLI::App* sub : app.get_subcommands({})) {
    const std::string name = path.empty() ? sub->get_name() : path + " " + sub->get_name();
    line(name);
    PrintDefinitions(*sub, name);
  }
}

// The parser's own complaint as every other usage error reads ("logvane:
// ..."), then the usage line of the command it was parsing and where to
// read more.
int ReportParseError(const CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* command = &app;
  std::string path = "logvane";
  while (!command->get_subcommands().empty()) {
    command = command->get_subcommands().front();
    path += " " + command->get_name();
  }
  const std::string help = command->help();
  std::string usage;
  if (size_t at = help.find("Usage: "); at != std::string::npos) {
    // CLI11 names the subcommand alone: "Usage: watch [OPTIONS] ...".
    const std::string line = help.substr(at + 7, help.find('\n', at) - at - 7);
    usage = "Usage: " + path + line.substr(std::min(line.size(), line.find(' ')));
  }
  ReportUsage(e.what());
  if (!usage.empty()) fmt::print(stderr, "{}\n", usage);
  fmt::print(stderr, "See '{} --help'.\n", path);
  return kExitUsage;
}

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
  if (argc == 2 && std::strcmp(argv[1], "--definitions") == 0) {
    PrintDefinitions(app, "");
    return kExitOk;
  }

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
    return ReportParseError(app, e);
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
