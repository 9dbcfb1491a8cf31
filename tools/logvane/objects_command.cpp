// logvane objects DB [-o text|json]
//
// Every object of the database's segment dictionaries, in the order of the
// service's walk (GetFirstObjectId, then GetNextObjectId until no object
// is left), with its id, type and full name. The global dictionary is not
// part of any database's walk: for database 0, which holds it, its objects
// follow in record order, as the engine's inspection lists them
// (logvane/survey.h), named through the interface.

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The ids a walk has returned, to end a walk that a damaged index leads in
// a circle: one bit per record number for each dictionary (the id's high
// word), a set for record numbers past any a dictionary holds.
class SeenIds {
 public:
  // False when id was seen before.
  bool Insert(uint64_t id) {
    const uint32_t low = logvane::IdLow(id);
    if (low > kMaxRecords) return others_.insert(id).second;
    std::vector<bool>& bits = bits_[logvane::IdHigh(id)];
    if (bits.size() <= low) bits.resize(std::max<size_t>(size_t(low) + 1, bits.size() * 2));
    if (bits[low]) return false;
    bits[low] = true;
    return true;
  }

 private:
  static constexpr uint32_t kMaxRecords = 0x7FFFFF1;  // a dictionary's most records
  std::unordered_map<uint32_t, std::vector<bool>> bits_;
  std::unordered_set<uint64_t> others_;
};

// Kept across the objects of a listing: a line allocates nothing.
struct ObjectLine {
  std::u16string name;
  std::string text;
  std::string line;
};

// One line per object: its id, type and full name as the interface rebuilds
// it; a name that cannot be read counts as a failure.
void PrintObject(logvane::iLogvane* api, const DatabaseSpec& spec, bool json, uint64_t id, int* failures,
                 ObjectLine* scratch) {
  std::u16string& name = scratch->name;
  name.clear();
  uint32_t type = 0;
  logvane::tResult nr = ReadObjectName(api, id, &name, &type);
  if (logvane::Failed(nr)) {
    ReportFailure(ObjectOperation("GetObjectName", id), nr);
    ++*failures;
  }
  const std::string& text = scratch->text = Utf16ToUtf8(name);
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
    return;
  }
  // "ID  LABEL NAME", the label ("1 (file)", or the bare number of a type
  // without a word) left-aligned in 11 columns.
  std::string& line = scratch->line;
  line.clear();
  const std::string_view word = ObjectTypeWord(type);
  if (word.empty()) {
    line.resize(kIdChars);
    FormatIdInto(line.data(), id);
    fmt::format_to(std::back_inserter(line), "  {:<11} ", type);
  } else {
    line.resize(kIdChars);
    FormatIdInto(line.data(), id);
    fmt::format_to(std::back_inserter(line), "  {} ({})", type, word);
    const size_t label = line.size() - kIdChars - 2;
    if (label < 11) line.append(11 - label, ' ');
    line.push_back(' ');
  }
  if (logvane::Failed(nr)) {
    line.push_back('?');
  } else {
    line.append(text);
  }
  PrintLine(line);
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
  SeenIds seen;
  ObjectLine scratch;
  while (logvane::Succeeded(r)) {
    if (!seen.Insert(id)) {
      ReportError(fmt::format("the walk over database {} came back to {}; stopped", spec.Label(), FormatId(id)));
      ++failures;
      break;
    }
    PrintObject(api, spec, json, id, &failures, &scratch);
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
            PrintObject(api, spec, json, e.id, &failures, &scratch);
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
