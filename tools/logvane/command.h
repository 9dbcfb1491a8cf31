// The command table. Each command lives in its own file and offers one
// Define function: it adds its subcommand and options to the application
// and, when the subcommand is chosen, stores in *run what to do once the
// command line has parsed. A new command is a new file and one line in
// kCommands (main.cpp).
#pragma once

#include <functional>

#include <CLI/CLI.hpp>

#include "session.h"

namespace lgvcli {

// Returns the exit status (exit_codes.h).
using CommandRun = std::function<int(Session&)>;

struct CommandEntry {
  void (*define)(CLI::App& app, CommandRun* run);
};

void DefineAddCommand(CLI::App& app, CommandRun* run);
void DefineEventsCommand(CLI::App& app, CommandRun* run);
void DefineUpdateCommand(CLI::App& app, CommandRun* run);
void DefineStatsCommand(CLI::App& app, CommandRun* run);
void DefinePurgeCommand(CLI::App& app, CommandRun* run);
void DefineDatabasesCommand(CLI::App& app, CommandRun* run);
void DefineFindCommand(CLI::App& app, CommandRun* run);
void DefineNameCommand(CLI::App& app, CommandRun* run);
void DefineInfoCommand(CLI::App& app, CommandRun* run);
void DefinePropCommand(CLI::App& app, CommandRun* run);
void DefineObjectsCommand(CLI::App& app, CommandRun* run);
void DefineLayoutCommand(CLI::App& app, CommandRun* run);
void DefineVerifyCommand(CLI::App& app, CommandRun* run);
void DefineDiskUsageCommand(CLI::App& app, CommandRun* run);
void DefineVacuumCommand(CLI::App& app, CommandRun* run);
void DefineShipCommand(CLI::App& app, CommandRun* run);
void DefineWatchCommand(CLI::App& app, CommandRun* run);
void DefineReportCommand(CLI::App& app, CommandRun* run);
void DefineCollectCommand(CLI::App& app, CommandRun* run);

}  // namespace lgvcli
