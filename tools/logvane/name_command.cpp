// logvane name (ID | --input FILE|-) [--db NAME]
//
// Prints the full name of an object, rebuilt by the service from the
// object's parent chain with links followed. With --input every line is an
// id and gets one line of output in the same order: the name, or an empty
// line when that id failed (the failure goes to stderr).

#include <memory>
#include <string>

#include <fmt/format.h>

#include "command.h"
#include "exit_codes.h"
#include "ids.h"
#include "line_input.h"
#include "logvane/constants.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "output.h"
#include "watch/name_escape.h"

namespace lgvcli {
namespace {

struct NameOptions {
  std::string id;
  std::string input;
  std::string database;
};

// Whether the dictionary an object id points into holds no such record (the
// engine answers a read past its records as a failed read): read from the
// files, as an inspection does. database: the --db name of a dynamic one.
bool ObjectIsMissing(Session& session, const std::string& database, uint64_t packed) {
  namespace sv = logvane::survey;
  const uint32_t high = logvane::IdHigh(packed);
  const uint32_t index = logvane::IdDatabase(high);
  const uint32_t segment = logvane::IdLocalHigh(high);
  sv::DictionaryFiles dict;
  if (index == 0) {
    dict = sv::GlobalDictionary(session.folder());
  } else {
    const std::string folder = index < logvane::FIXED_DATABASES ? fmt::format("{:02X}", index) : database;
    if (folder.empty()) return false;
    dict = sv::DictionaryFiles{session.folder() + "/" + folder, fmt::format("{:08X}_", segment), segment};
  }
  sv::ObjectEntry entry;
  const logvane::tResult r = sv::ReadObject(dict, logvane::IdLow(packed), &entry);
  return r == logvane::LGV_E_OBJECT_NOT_FOUND || r == logvane::LGV_E_NOT_FOUND;
}

// Kept across the lines of a bulk run: a name costs no allocation.
struct NameScratch {
  std::u16string_view name;
  std::string bytes;
};

// Prints the name as its line. Text output: a name recorded from bytes
// that are not UTF-8 (the watch escape, U+DC80..U+DCFF) is printed as those
// bytes; ASCII is its own bytes, narrowed straight into the line while it is
// looked at (taken back when it turns out to be neither). False (nothing
// printed) when the bulk form's one line per id cannot hold it.
bool PrintName(std::u16string_view name, bool bulk, std::string* scratch) {
  // Branch-free, so the loop runs a vector of units at a time.
  uint16_t any = 0, lineBreak = 0;
  char* at = BeginLine(name.size());
  if (at != nullptr) {
    for (size_t i = 0; i < name.size(); ++i) {
      const char16_t c = name[i];
      any |= c;
      lineBreak |= uint16_t(c == u'\n');
      at[i] = char(c);
    }
  } else {
    for (char16_t c : name) {
      any |= c;
      lineBreak |= uint16_t(c == u'\n');
    }
  }
  const bool printable = !(bulk && lineBreak != 0);
  if (any < 0x80 && printable) {
    if (at != nullptr) EndLine();
    return true;
  }
  if (at != nullptr) CancelLine(name.size());
  if (!printable) return false;
  *scratch = watch::EscapedUtf16ToBytes(name);
  PrintLine(*scratch);
  return true;
}

int NameOne(Session& session, ObjectDatabases& databases, const std::string& database, const std::string& text,
            bool haveDb, bool bulk, NameScratch* scratch) {
  uint64_t id = 0;
  if (std::string problem = ObjectIdProblem(text, haveDb, &id); !problem.empty()) {
    return bulk ? ReportError("name: " + problem) : ReportUsage("name: " + problem);
  }
  uint64_t packed = 0;
  if (int status = databases.Map(id, &packed); status != kExitOk) return status;
  std::u16string_view& name = scratch->name;
  logvane::tResult r = ReadObjectName(session.api(), packed, &name, nullptr);
  if (logvane::Failed(r)) {
    if (ObjectIsMissing(session, database, packed)) {
      return ReportError(fmt::format("no object with id {} ({}: 0x{:08X} {})", FormatId(id),
                                     ObjectOperation("GetObjectName", id), uint32_t(r), ResultText(r)));
    }
    return ReportFailure(ObjectOperation("GetObjectName", id), r);
  }
  // One line per id is the whole contract of the bulk form.
  if (!PrintName(name, bulk, &scratch->bytes)) {
    return ReportError(ObjectOperation("GetObjectName", id) + ": the name holds a line break");
  }
  return kExitOk;
}

int RunName(Session& session, const NameOptions& o) {
  const bool bulk = !o.input.empty();
  if (bulk == !o.id.empty()) return ReportUsage("name: give either ID or --input FILE|-");
  const bool haveDb = !o.database.empty();
  if (haveDb) {
    DatabaseSpec spec;
    if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
    if (!spec.dynamic) return ReportUsage("--db names a dynamic database; ids of fixed databases need none");
  }
  uint64_t id = 0;
  if (!bulk) {
    if (std::string problem = ObjectIdProblem(o.id, haveDb, &id); !problem.empty())
      return ReportUsage("name: " + problem);
  }
  LineInput input;
  if (bulk) {
    if (int status = input.Open(o.input); status != kExitOk) return status;
  }
  if (!session.Open()) return kExitFailure;
  ObjectDatabases databases(session, o.database);
  NameScratch scratch;
  if (!bulk) return NameOne(session, databases, o.database, o.id, haveDb, false, &scratch);

  return input.AnswerEach(
      [&](const std::string& line) { return NameOne(session, databases, o.database, line, haveDb, true, &scratch); });
}

}  // namespace

void DefineNameCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<NameOptions>();
  CLI::App* sub = app.add_subcommand("name", "print the full name of an object");
  sub->add_option("id", o->id, "object id, 16 hexadecimal digits (0x optional); 2 is the host object");
  sub->add_option("--input", o->input, "one id per line from FILE, or - for standard input");
  sub->add_option("--db", o->database, "the dynamic database the ids belong to");
  sub->callback([o, run] { *run = [o](Session& s) { return RunName(s, *o); }; });
}

}  // namespace lgvcli
