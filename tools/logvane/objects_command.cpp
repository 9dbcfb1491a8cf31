// logvane objects DB [-o text|json]
//
// Every object of the database's segment dictionaries, in the order of the
// service's walk (GetFirstObjectId, then GetNextObjectId until no object
// is left), with its id, type and full name. The global dictionary is not
// part of any database's walk: for database 0, which holds it, its objects
// follow in record order, as the engine's inspection lists them
// (logvane/survey.h), named through the interface.

#include <memory>
#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "ids.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "object_type_name.h"
#include "output.h"
#include "utf16.h"

namespace lgvcli {
namespace {

struct ObjectsOptions {
  std::string database;
  std::string output = "text";
};

// One line per object: its id, type and full name as the interface rebuilds
// it; a name that cannot be read counts as a failure.
void PrintObject(logvane::iLogvane* api, const DatabaseSpec& spec, bool json, uint64_t id, int* failures) {
  std::u16string name;
  uint32_t type = 0;
  logvane::tResult nr = ReadObjectName(api, id, &name, &type);
  if (logvane::Failed(nr)) {
    ReportFailure(ObjectOperation("GetObjectName", id), nr);
    ++*failures;
  }
  const std::string text = Utf16ToUtf8(name);
  if (json) {
    nlohmann::json line = {{"id", FormatId(id)}, {"type", type}};
    std::string_view word = ObjectTypeWord(type);
    line["type_name"] = word.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::string(word));
    line["name"] = logvane::Failed(nr) ? nlohmann::json(nullptr) : nlohmann::json(text);
    if (spec.dynamic) {
      line["database"] = spec.name;
    } else {
      line["database"] = spec.fixedIndex;
    }
    PrintLine(line.dump());
  } else {
    PrintLine(fmt::format("{}  {:<11} {}", FormatId(id), ObjectTypeLabel(type), logvane::Failed(nr) ? "?" : text));
  }
}

int RunObjects(Session& session, const ObjectsOptions& o) {
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  const bool json = o.output == "json";
  if (!session.Open()) return kExitFailure;
  uint32_t index = 0;
  if (int status = OpenObjectDatabase(session, spec, &index); status != kExitOk) return status;
  logvane::iLogvane* api = session.api();

  uint64_t id = 0;
  logvane::tResult r = api->GetFirstObjectId(index, &id);
  int failures = 0;
  // A damaged index could lead the walk in a circle: an id seen before ends it.
  std::unordered_set<uint64_t> seen;
  while (logvane::Succeeded(r)) {
    if (!seen.insert(id).second) {
      ReportError(fmt::format("the walk over database {} came back to {}; stopped", spec.Label(), FormatId(id)));
      ++failures;
      break;
    }
    PrintObject(api, spec, json, id, &failures);
    r = api->GetNextObjectId(logvane::IdLow(id), logvane::IdHigh(id), &id);
  }
  if (r != logvane::LGV_E_OBJECT_NOT_FOUND && logvane::Failed(r)) {
    ReportFailure(fmt::format("walking the objects of database {}", spec.Label()), r);
    ++failures;
  }
  if (!spec.dynamic && spec.fixedIndex == 0) {
    // Padding records (zero-filled, no name, type 0) were never handed out.
    logvane::tResult wr = logvane::survey::WalkDictionary(
        logvane::survey::GlobalDictionary(session.folder()), [&](const logvane::survey::ObjectEntry& e) {
          if (e.nameHash != 0 || e.type != 0 || e.parent != 0 || !e.name.empty()) {
            PrintObject(api, spec, json, e.id, &failures);
          }
          return true;
        });
    if (logvane::Failed(wr)) {
      ReportFailure("reading the global dictionary", wr);
      ++failures;
    }
  }
  return failures == 0 ? kExitOk : kExitFailure;
}

}  // namespace

void DefineObjectsCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<ObjectsOptions>();
  CLI::App* sub = app.add_subcommand("objects", "every object of a database's segments: id, type and full name");
  sub->add_option("database", o->database, "0..47, or the name of a dynamic database")->required();
  sub->add_option("-o,--output", o->output, "text: one object per line; json: one JSON object per line")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  sub->callback([o, run] { *run = [o](Session& s) { return RunObjects(s, *o); }; });
}

}  // namespace lgvcli
