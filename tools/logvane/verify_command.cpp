// logvane verify [DB|all] [-o text|json]
//
// Checks every file of the report folder (or of one database, with the
// global dictionary only for "all") against its format, through the
// engine's inspection (logvane/survey.h): nothing is opened for writing,
// nothing is locked, so it runs beside a live writer. Each problem names
// its file and byte offset. Set-aside copies (".damaged") are listed as
// kept evidence, not as damage, and so is the empty events.dat the engine
// leaves in place of a set-aside one (its stand-in). Exit 0 clean, 1 damage found (or the folder
// cannot be read), 2 usage.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "database.h"
#include "database_list.h"
#include "exit_codes.h"
#include "logvane/survey.h"
#include "output.h"

namespace lgvcli {
namespace {

namespace survey = logvane::survey;

struct VerifyCommandOptions {
  std::string database = "all";
  std::string output = "text";
};

// A progress line on a terminal for folders large enough to take a while.
constexpr uint64_t kProgressFrom = 256ull << 20;

int RunVerify(Session& session, const VerifyCommandOptions& o) {
  survey::VerifyOptions options;
  DatabaseChoice choice;
  if (int status = ParseDatabaseChoice(o.database, &choice); status != kExitOk) return status;
  if (!choice.all) {
    options.allDatabases = false;
    options.global = false;
    options.databases.push_back(choice.one.FolderName());
    survey::FolderEntry folder;
    if (logvane::Failed(survey::ListFolder(session.folder(), false, &folder))) {
      return ReportError("report folder " + session.folder() + " cannot be read");
    }
    if (FindDatabaseEntry(folder, choice.one.FolderName()) == nullptr) {
      return ReportError(fmt::format("database {} does not exist in {}", choice.Label(), session.folder()));
    }
  }
  survey::VerifyReport report;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  auto last = std::chrono::steady_clock::now();
  bool shown = false;
  if (terminal) {
    options.progress = [&](uint64_t done, uint64_t total) {
      if (total < kProgressFrom) return;
      auto now = std::chrono::steady_clock::now();
      if (now - last < std::chrono::milliseconds(200) && done < total) return;
      last = now;
      shown = true;
      fmt::print(stderr, "\rverifying: {} of {} MiB ({}%), {} objects", done >> 20, total >> 20,
                 total == 0 ? 100 : done * 100 / total, report.objectsChecked);
      std::fflush(stderr);
    };
  }
  logvane::tResult r = survey::Verify(session.folder(), options, &report);
  if (shown) fmt::print(stderr, "\r\033[K");
  if (logvane::Failed(r)) return ReportFailure("verifying " + session.folder(), r);

  const bool json = o.output == "json";
  for (const survey::Problem& p : report.problems) {
    if (json) {
      PrintLine(nlohmann::json{{"kind", "damage"}, {"file", p.file}, {"offset", p.offset}, {"problem", p.what}}.dump());
    } else {
      PrintLine(fmt::format("{}: offset {}: {}", p.file, p.offset, p.what));
    }
  }
  for (const survey::FileEntry& f : report.setAside) {
    if (json) {
      PrintLine(nlohmann::json{{"kind", "set_aside"}, {"file", f.name}, {"bytes", f.bytes}}.dump());
    } else {
      PrintLine(fmt::format("kept evidence (set aside): {} ({} bytes)", f.name, f.bytes));
    }
  }
  for (const survey::FileEntry& f : report.standIns) {
    if (json) {
      PrintLine(nlohmann::json{{"kind", "stand_in"}, {"file", f.name}, {"bytes", f.bytes}}.dump());
    } else {
      PrintLine(
          fmt::format("empty stand-in for the set-aside copy (never appended to): {} ({} bytes)", f.name, f.bytes));
    }
  }
  if (json) {
    PrintLine(nlohmann::json{{"kind", "summary"},
                             {"files", report.filesChecked},
                             {"bytes", report.bytesChecked},
                             {"problems", report.problems.size()},
                             {"set_aside", report.setAside.size()},
                             {"stand_ins", report.standIns.size()}}
                  .dump());
  } else {
    PrintLine(fmt::format(
        "{}: {} files, {} bytes checked: {}", session.folder(), report.filesChecked, report.bytesChecked,
        report.problems.empty() ? std::string("no damage") : fmt::format("{} problems", report.problems.size())));
  }
  return report.problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace

void DefineVerifyCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<VerifyCommandOptions>();
  CLI::App* sub = app.add_subcommand("verify", "check every file against its format; changes nothing");
  sub->add_option("database", o->database, "0..47, a dynamic database's name, or all (with the global dictionary)")
      ->capture_default_str();
  sub->add_option("-o,--output", o->output, "text or json (one JSON object per line)")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  sub->callback([o, run] { *run = [o](Session& s) { return RunVerify(s, *o); }; });
}

}  // namespace lgvcli
