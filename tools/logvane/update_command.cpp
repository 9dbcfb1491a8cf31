// logvane update ID --hex HEX [--db NAME]
//
// Overwrites one record in place. The id's top byte names a fixed
// database; a dynamic database's index belongs to one run of a service, so
// for its ids the database is named with --db.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "hex.h"
#include "ids.h"
#include "logvane/survey.h"
#include "output.h"

namespace lgvcli {
namespace {

// Takes an event id and a replacement record as text, settles which database the id belongs to,
// and hands the bytes to UpdateEvent. The subcommand's callback only stores a closure; RunUpdate
// does its work when that closure is called with a session. The text arguments are checked before
// the session is opened for writing, the record's length only after the database is open, because
// its record size comes from there.
struct UpdateOptions {
  std::string id;
  std::string hex;
  std::string database;
};

int RunUpdate(Session& session, const UpdateOptions& o) {
  uint64_t id;
  if (!ParseId(o.id, &id)) return ReportUsage("update: '" + o.id + "' is no event id");
  std::vector<uint8_t> record;
  if (!ParseHex(o.hex, &record) || record.empty()) {
    return ReportUsage("--hex takes pairs of hexadecimal digits, got '" + o.hex + "'");
  }
  const uint32_t byte = logvane::IdDatabase(logvane::IdHigh(id));
  DatabaseSpec spec;
  if (byte < logvane::FIXED_DATABASES) {
    if (!o.database.empty())
      return ReportUsage(fmt::format("update: {} names fixed database {}; leave out --db", FormatId(id), byte));
    spec.fixedIndex = byte;
  } else if (byte == logvane::ALL_DATABASES) {
    return ReportUsage(fmt::format("update: {} is no event id", FormatId(id)));
  } else {
    if (o.database.empty())
      return ReportUsage(
          fmt::format("update: {} is an id of a dynamic database; name it with --db NAME", FormatId(id)));
    if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
    if (!spec.dynamic)
      return ReportUsage(fmt::format("update: {} is no event id of database {}", FormatId(id), spec.Label()));
  }

  if (!session.Open(Session::Folder::kExisting, Session::Access::kWrite)) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, 0, &db); status != kExitOk) return status;
  if (record.size() != db.recordSize) {
    return ReportError(fmt::format("the record has {} bytes; database {} holds {}-byte records, nothing was changed",
                                   record.size(), spec.Label(), db.recordSize));
  }
  const uint32_t high = logvane::PackHigh(db.index, logvane::IdLocalHigh(logvane::IdHigh(id)));
  logvane::tResult r = session.api()->UpdateEvent(logvane::IdLow(id), high, record.data(), db.recordSize);
  if (logvane::Failed(r)) {
    // The engine refuses a record that is not there as a failed write; say
    // which it was, from the segment files.
    logvane::survey::SegmentReader files(db.folder, db.recordSize);
    logvane::survey::SegmentInfo segment;
    std::string error;
    const logvane::tResult there = files.Examine(logvane::IdLocalHigh(logvane::IdHigh(id)), &segment, &error);
    if (there == logvane::LGV_E_NOT_FOUND || (logvane::Succeeded(there) && logvane::IdLow(id) >= segment.count)) {
      return ReportError(fmt::format("database {} has no record {} (UpdateEvent: 0x{:08X} {})", spec.Label(),
                                     FormatId(id), uint32_t(r), ResultText(r)));
    }
    return ReportFailure(fmt::format("UpdateEvent({})", FormatId(id)), r);
  }
  PrintLine(FormatId(id));
  return kExitOk;
}

}  // namespace

void DefineUpdateCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<UpdateOptions>();
  CLI::App* sub = app.add_subcommand("update", "overwrite one event in place");
  sub->add_option("id", o->id, "event id, 16 hexadecimal digits (0x optional)")->required();
  sub->add_option("--hex", o->hex, "the new record in hexadecimal")->required();
  sub->add_option("--db", o->database, "the dynamic database the id belongs to");
  sub->callback([o, run] { *run = [o](Session& s) { return RunUpdate(s, *o); }; });
}

}  // namespace lgvcli
