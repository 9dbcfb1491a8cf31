// logvane layout set DB LAYOUT
// logvane layout show DB [-o text|json]
//
// A database's record layout (record_layout.h gives the written form) lives
// in its folder, beside segments.dat, and outlives rotation, retention and
// purge: the engine deletes only its own segment files. `set` takes no lock:
// the engine never reads or writes the layout, and the file is replaced in
// one rename, so a live writer and readers see the old layout or the new.

#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "logvane/survey.h"
#include "output.h"
#include "record_layout.h"

namespace lgvcli {

using logvane::survey::ReadSegmentsHeader;
using logvane::survey::SegmentsHeader;
namespace {

// Both subcommands share one instance: only set fills layout and only show fills output, which
// stays "text" unless -o is given.
struct LayoutOptions {
  std::string database;
  std::string layout;
  std::string output = "text";
};

// The record size of an existing database, from its segments.dat.
int RecordSizeOf(const Session& session, const DatabaseSpec& spec, uint32_t* recordSize) {
  // Every state but kValid ends in an error and leaves *recordSize as it was, so callers may use
  // the size only after kExitOk.
  const std::string folder = session.folder() + "/" + spec.FolderName();
  SegmentsHeader h = ReadSegmentsHeader(folder);
  switch (h.state) {
    case SegmentsHeader::State::kValid: *recordSize = h.recordSize; return kExitOk;
    case SegmentsHeader::State::kMissing: return ReportError(fmt::format("database {} does not exist", spec.Label()));
    case SegmentsHeader::State::kDamaged:
      return ReportError(fmt::format("{}/segments.dat is damaged: the record size is unknown", folder));
    case SegmentsHeader::State::kUnreadable: break;
  }
  return ReportError(fmt::format("{}/segments.dat: {}", folder, std::strerror(h.errnoValue)));
}

// Checks the database argument, then the session's read-only option, then segments.dat, and writes
// last, so a failure in any earlier step leaves the stored layout untouched.
int RunSet(Session& session, const LayoutOptions& o) {
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  if (session.options().readOnly) {
    return ReportError("layout set writes the layout file; --read-only forbids it");
  }
  uint32_t recordSize = 0;
  if (int status = RecordSizeOf(session, spec, &recordSize); status != kExitOk) return status;
  RecordLayout layout;
  std::string error;
  // A layout text that does not parse is a usage error; a missing database or a failed write goes
  // through ReportError instead.
  if (!ParseLayout(o.layout, recordSize, &layout, &error)) return ReportUsage("layout set: " + error);
  if (!WriteLayoutFile(session.folder(), spec.FolderName(), layout, &error)) return ReportError(error);
  return kExitOk;
}

// A database without a layout is no failure: text output puts a note on stderr and nothing on
// stdout, while JSON output still prints its line, with "layout" null. Both return kExitOk.
int RunShow(Session& session, const LayoutOptions& o) {
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  uint32_t recordSize = 0;
  if (int status = RecordSizeOf(session, spec, &recordSize); status != kExitOk) return status;
  RecordLayout layout;
  bool exists = false;
  std::string error;
  if (!ReadLayoutFile(session.folder() + "/" + spec.FolderName(), recordSize, &layout, &exists, &error)) {
    return ReportError(error);
  }
  if (o.output == "json") {
    nlohmann::json fields = nlohmann::json::array();
    for (const LayoutField& f : layout.fields) {
      nlohmann::json field = {{"name", f.name}, {"type", TypeWord(f)}, {"offset", f.offset}, {"length", f.length}};
      // Raw values are held as uint64_t whatever the field's type. Those of a signed field are
      // cast first, so a raw value with all 64 bits set prints as -1, not as 18446744073709551615.
      auto number = [&f](uint64_t raw) {
        return f.type == LayoutField::Type::kSigned ? nlohmann::json(int64_t(raw)) : nlohmann::json(raw);
      };
      if (!f.values.empty()) {
        // nlohmann::json objects sort their keys, so the words come out in alphabetical order, not
        // the layout's; the fields themselves sit in an array and keep theirs.
        nlohmann::json values = nlohmann::json::object();
        for (const LayoutField::NamedValue& v : f.values) values[v.word] = number(v.raw);
        field["values"] = values;
      }
      if (f.hasNone) field["none"] = number(f.none);
      fields.push_back(field);
    }
    // A dynamic database is given as a string, a fixed one as a number: 7, not "7".
    nlohmann::json line = {{"database", spec.dynamic ? nlohmann::json(spec.name) : nlohmann::json(spec.fixedIndex)},
                           {"record_size", recordSize},
                           {"layout", exists ? nlohmann::json(FormatLayout(layout)) : nlohmann::json(nullptr)},
                           {"fields", fields}};
    PrintLine(line.dump());
    return kExitOk;
  }
  if (!exists) {
    fmt::print(stderr, "logvane: database {} has no record layout\n", spec.Label());
    return kExitOk;
  }
  PrintLine(FormatLayout(layout));
  return kExitOk;
}

}  // namespace

void DefineLayoutCommand(CLI::App& app, CommandRun* run) {
  // CLI11 writes into these members when it parses, after this function has returned; the
  // callbacks' copies of the shared pointer keep them alive until then and for the run.
  auto o = std::make_shared<LayoutOptions>();
  CLI::App* layout = app.add_subcommand("layout", "set or show the record layout of a database");
  layout->require_subcommand(1);
  CLI::App* set = layout->add_subcommand("set", "give the database's records named fields");
  set->add_option("database", o->database, "0..47, or the name of a dynamic database")->required();
  set->add_option("layout", o->layout,
                  "NAME:TYPE@OFFSET[+LENGTH][{WORD=N,...}][!NONE],... with TYPE u8..u64, i8..i64, filetime, "
                  "unixtime, objid, hex, utf16; integers may name values and one value meaning none (e.g. "
                  "time:filetime@0,kind:u16@8{open=1,close=2},pid:u32@10!0,file:objid@14)")
      ->required();
  // Parsing only stores the work in *run, and nothing touches the database until that is called
  // with a Session. run is captured as a plain pointer, so its target must outlive the parse.
  set->callback([o, run] { *run = [o](Session& s) { return RunSet(s, *o); }; });
  CLI::App* show = layout->add_subcommand("show", "print the database's record layout");
  show->add_option("database", o->database, "0..47, or the name of a dynamic database")->required();
  // IsMember refuses other words during the parse, so RunShow tests for json alone and takes the
  // rest as text.
  show->add_option("-o,--output", o->output, "text: the written form; json: the fields")
      ->check(CLI::IsMember({"text", "json"}))
      ->capture_default_str();
  show->callback([o, run] { *run = [o](Session& s) { return RunShow(s, *o); }; });
}

}  // namespace lgvcli
