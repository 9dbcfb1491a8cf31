// logvane find DB TYPE (NAME | --input FILE|-) [--create] [--flags ADJ] [--parent ID]
//
// Prints the id of the object of that type and name, found or (with
// --create) created with its parent chain. Database 0 names objects in the
// global dictionary; other databases name them in their current segment.
// With --input every line is a name and gets one line of output, in the
// same order: the id, or an empty line when that name failed (the failure
// goes to stderr), so a caller can pair answers with questions by line.

#include <climits>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "ids.h"
#include "line_input.h"
#include "object_database.h"
#include "object_type_name.h"
#include "output.h"
#include "utf16.h"

namespace lgvcli {
namespace {

struct FindOptions {
  bool quiet = false;
  std::string database;
  std::string type;
  std::string name;
  std::string input;
  bool create = false;
  std::string flags;
  std::string parent;
};

struct FindCall {
  uint32_t index = 0;
  DatabaseSpec spec;
  uint32_t type = 0;
  uint32_t flags = 0;
  uint64_t parent = 0;  // local form: the top byte is the service's to add
  bool create = false;
};

// Why a name cannot be looked up, or empty.
std::string NameProblem(const std::string& name, std::u16string* wide) {
  if (name.empty()) return "an empty name (anonymous objects are not made from the command line)";
  if (!Utf8ToUtf16(name, wide)) return "the name is not valid UTF-8";
  // The interface takes the size in bytes as an int32_t.
  if (wide->size() > size_t(INT32_MAX / 2)) return "the name is too long";
  return {};
}

// scratch: kept across the lines of a bulk run, so a lookup allocates nothing.
int FindOne(Session& session, const FindCall& call, const std::string& name, bool bulk, std::u16string* scratch) {
  std::u16string& wide = *scratch;
  // Made only for a failure: a bulk lookup would spend a formatting per line.
  auto what = [&] {
    return fmt::format("FindObject({}, {}, '{}')", call.spec.Label(), ObjectTypeLabel(call.type), name);
  };
  if (std::string problem = NameProblem(name, &wide); !problem.empty()) {
    return bulk ? ReportError(what() + ": " + problem) : ReportUsage("find: " + problem);
  }
  uint64_t id = 0;
  logvane::tResult r =
      session.api()->FindObject(call.index, call.type, wide.data(), int32_t(wide.size() * 2), call.create ? 1 : 0,
                                call.flags, logvane::IdLow(call.parent), logvane::IdHigh(call.parent), &id);
  if (r == logvane::LGV_E_OBJECT_NOT_FOUND && !call.create) {
    return ReportError(fmt::format("database {} has no object '{}' of type {} ({}: 0x{:08X} {})", call.spec.Label(),
                                   name, ObjectTypeLabel(call.type), what(), uint32_t(r), ResultText(r)));
  }
  if (logvane::Failed(r)) return ReportFailure(what(), r);
  if (call.create) session.MarkKept();
  // Written in place: a bulk lookup formats nothing when answers are silenced.
  if (char* at = BeginLine(kIdChars)) {
    FormatIdInto(at, id);
    EndLine();
  }
  return kExitOk;
}

int RunFind(Session& session, const FindOptions& o) {
  FindCall call;
  if (int status = ParseDatabaseSpec(o.database, &call.spec); status != kExitOk) return status;
  if (!ParseObjectType(o.type, &call.type)) {
    return ReportUsage("find: TYPE is a number 0..255 or one of " + ObjectTypeHelp() + ", got '" + o.type + "'");
  }
  const bool bulk = !o.input.empty();
  if (bulk == !o.name.empty()) return ReportUsage("find: give either NAME or --input FILE|-");
  if (!o.flags.empty() && !ParseNumber32(o.flags, &call.flags)) {
    return ReportUsage("--flags takes a 32-bit number (decimal or 0x...), got '" + o.flags + "'");
  }
  if (!o.parent.empty()) {
    if (!ParseId(o.parent, &call.parent)) return ReportUsage("--parent: '" + o.parent + "' is no object id");
    const uint32_t byte = logvane::IdDatabase(logvane::IdHigh(call.parent));
    bool fits = call.spec.dynamic ? byte >= logvane::FIRST_DYNAMIC_DATABASE && byte < logvane::ALL_DATABASES
                                  : byte == call.spec.fixedIndex;
    if (!fits) {
      return ReportUsage(
          fmt::format("--parent: {} is no object id of database {}", FormatId(call.parent), call.spec.Label()));
    }
    // The dictionary knows its objects by their local ids.
    call.parent = logvane::MakeId(logvane::IdLow(call.parent), logvane::IdLocalHigh(logvane::IdHigh(call.parent)));
    if (call.parent == 0) return ReportUsage("--parent: 0 is no object");
  }
  call.create = o.create;

  if (!bulk) {
    std::u16string wide;
    if (std::string problem = NameProblem(o.name, &wide); !problem.empty()) return ReportUsage("find: " + problem);
  }
  LineInput input;
  if (bulk) {
    if (int status = input.Open(o.input); status != kExitOk) return status;
  }
  if (!session.Open(call.create ? Session::Folder::kMayCreate : Session::Folder::kExisting,
                    call.create ? Session::Access::kWrite : Session::Access::kRead))
    return kExitFailure;
  if (int status = OpenObjectDatabase(session, call.spec, &call.index); status != kExitOk) return status;
  std::u16string wide;
  if (!bulk) return FindOne(session, call, o.name, false, &wide);

  return input.AnswerEach([&](const std::string& line) { return FindOne(session, call, line, true, &wide); }, o.quiet);
}

}  // namespace

void DefineFindCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<FindOptions>();
  CLI::App* sub = app.add_subcommand("find", "print the id of an object found (or created) by type and name");
  sub->add_option("database", o->database, "0 (the global dictionary), 1..47, or the name of a dynamic database")
      ->required();
  sub->add_option("type", o->type, "object type: a number 0..255 or " + ObjectTypeHelp())->required();
  sub->add_option("name", o->name, "the name, UTF-8 (file and key paths are split into their components)");
  sub->add_option("--input", o->input, "one name per line from FILE, or - for standard input");
  sub->add_flag("--create", o->create, "create the object and its missing parents");
  sub->add_flag("-q,--quiet", o->quiet,
                "with --input, print no ids (into a terminal, a progress line on stderr shows instead)");
  sub->add_option("--flags", o->flags,
                  "flag adjustment: the low 16 bits are set in, the high 16 bits cleared from the type's default");
  sub->add_option("--parent", o->parent, "the object id of the parent; the name is then a path below it");
  sub->callback([o, run] { *run = [o](Session& s) { return RunFind(s, *o); }; });
}

}  // namespace lgvcli
