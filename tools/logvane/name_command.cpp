// logvane name (ID | --input FILE|-) [--db NAME]
//
// Prints the full name of an object, rebuilt by the service from the
// object's parent chain with links followed. With --input every line is an
// id and gets one line of output in the same order: the name, or an empty
// line when that id failed (the failure goes to stderr).

#include <memory>
#include <string>

#include "command.h"
#include "exit_codes.h"
#include "ids.h"
#include "line_input.h"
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

int NameOne(Session& session, ObjectDatabases& databases, const std::string& text, bool haveDb, bool bulk) {
  uint64_t id = 0;
  if (std::string problem = ObjectIdProblem(text, haveDb, &id); !problem.empty()) {
    return bulk ? ReportError("name: " + problem) : ReportUsage("name: " + problem);
  }
  uint64_t packed = 0;
  if (int status = databases.Map(id, &packed); status != kExitOk) return status;
  std::u16string name;
  logvane::tResult r = ReadObjectName(session.api(), packed, &name, nullptr);
  if (logvane::Failed(r)) return ReportFailure(ObjectOperation("GetObjectName", id), r);
  // Text output: a name recorded from bytes that are not UTF-8 (the watch
  // escape, U+DC80..U+DCFF) is printed as those bytes.
  std::string text8 = watch::EscapedUtf16ToBytes(name);
  // One line per id is the whole contract of the bulk form.
  if (bulk && text8.find('\n') != std::string::npos) {
    return ReportError(ObjectOperation("GetObjectName", id) + ": the name holds a line break");
  }
  PrintLine(text8);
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
    if (std::string problem = ObjectIdProblem(o.id, haveDb, &id); !problem.empty()) return ReportUsage("name: " + problem);
  }
  LineInput input;
  if (bulk) {
    if (int status = input.Open(o.input); status != kExitOk) return status;
  }
  if (!session.Open()) return kExitFailure;
  ObjectDatabases databases(session, o.database);
  if (!bulk) return NameOne(session, databases, o.id, haveDb, false);

  return input.AnswerEach([&](const std::string& line) { return NameOne(session, databases, line, haveDb, true); });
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
