// logvane info ID [--db NAME]
//
// What is known of one object, each line labelled with where it comes
// from: its full name and type (GetObjectName), its ancestors and their
// name hashes (GetObjectStruct into a cObjectChain), and its own stored
// record, read from the dictionary's record file: parent, hash, the stored
// name form and the property count, which the interface does not give.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "exit_codes.h"
#include "ids.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "object_type_name.h"
#include "output.h"
#include "tessel/host.h"
#include "utf16.h"

namespace lgvcli {
namespace {

struct InfoOptions {
  std::string id;
  std::string database;
};

// Structure objects are the host's: ended with Close whatever happens.
class StructCloser {
 public:
  explicit StructCloser(tessel::iObj* obj) : obj_(obj) {}
  ~StructCloser() {
    if (obj_ != nullptr) (void)obj_->Close();
  }
  StructCloser(const StructCloser&) = delete;
  StructCloser& operator=(const StructCloser&) = delete;

 private:
  tessel::iObj* obj_;
};

// A failure becomes the text of the row, so one ancestor whose name cannot be read does not end
// the report.
std::string NameOrFailure(logvane::iLogvane* api, uint64_t id) {
  std::u16string name;
  logvane::tResult r = ReadObjectName(api, id, &name, nullptr);
  if (logvane::Failed(r)) return fmt::format("(GetObjectName: 0x{:08X} {})", uint32_t(r), ResultText(r));
  return Utf16ToUtf8(name);
}

int RunInfo(Session& session, const InfoOptions& o) {
  const bool haveDb = !o.database.empty();
  DatabaseSpec dynamicSpec;
  if (haveDb) {
    if (int status = ParseDatabaseSpec(o.database, &dynamicSpec); status != kExitOk) return status;
    if (!dynamicSpec.dynamic) return ReportUsage("--db names a dynamic database; ids of fixed databases need none");
  }
  uint64_t id = 0;
  if (std::string problem = ObjectIdProblem(o.id, haveDb, &id); !problem.empty())
    return ReportUsage("info: " + problem);
  if (!session.Open()) return kExitFailure;
  ObjectDatabases databases(session, o.database);
  uint64_t packed = 0;
  if (int status = databases.Map(id, &packed); status != kExitOk) return status;
  logvane::iLogvane* api = session.api();

  std::u16string name;
  uint32_t type = 0;
  logvane::tResult r = ReadObjectName(api, packed, &name, &type);
  if (logvane::Failed(r)) return ReportFailure(ObjectOperation("GetObjectName", id), r);

  std::vector<std::vector<std::string>> rows = {
      {"id", FormatId(id)}, {"name", Utf16ToUtf8(name)}, {"type (links followed)", ObjectTypeLabel(type)}};

  tessel::iObj* chain = nullptr;
  r = tessel::host::CreateStruct(session.rootObj(), tessel::STRUCT_OBJECT_CHAIN, &chain);
  if (logvane::Failed(r)) return ReportFailure("creating a cObjectChain", r);
  StructCloser closeChain(chain);
  r = api->GetObjectStruct(logvane::IdLow(packed), logvane::IdHigh(packed), chain, 0);
  if (logvane::Failed(r)) return ReportFailure(ObjectOperation("GetObjectStruct", id), r);
  std::vector<uint64_t> ancestors;
  std::vector<uint64_t> hashes;
  r = tessel::host::ReadObjectChain(chain, &ancestors, &hashes);
  if (logvane::Failed(r)) return ReportFailure("reading the cObjectChain", r);
  // The chain holds ids packed with this run's index; show them as the
  // caller wrote the object's id.
  const uint32_t idByte = logvane::IdDatabase(logvane::IdHigh(id));
  auto asWritten = [idByte](uint64_t v) {
    return logvane::MakeId(logvane::IdLow(v), logvane::PackHigh(idByte, logvane::IdLocalHigh(logvane::IdHigh(v))));
  };
  if (ancestors.empty()) rows.push_back({"ancestors (chain)", "-"});
  for (size_t i = 0; i < ancestors.size(); ++i) {
    rows.push_back({i == 0 ? "ancestors (chain)" : "",
                    FormatId(asWritten(ancestors[i])) + "  " + NameOrFailure(api, ancestors[i])});
  }
  if (hashes.empty()) rows.push_back({"hashes (chain)", "-"});
  for (size_t i = 0; i < hashes.size(); ++i) {
    rows.push_back({i == 0 ? "hashes (chain)" : "", fmt::format("{:016X}", hashes[i])});
  }
  if (type == 1) {
    rows.push_back({"", "(a file object's chain starts at its folder: the first hash is the folder's,"});
    rows.push_back({"", " the first ancestor the folder's parent)"});
  }

  if (id == logvane::MakeId(logvane::HOST_OBJECT_ALIAS_LOW, logvane::HOST_OBJECT_ALIAS_HIGH)) {
    rows.push_back({"record", "not read: id 2 stands for the host object, whose own id the interface does not give"});
    PrintTable(rows);
    return kExitOk;
  }
  const uint32_t localHigh = logvane::IdLocalHigh(logvane::IdHigh(id));
  const std::string folderName = idByte < logvane::FIXED_DATABASES ? fmt::format("{:02X}", idByte) : o.database;
  // The dictionary the id names by itself: the global one for database 0
  // with dictionary id 0, else a segment's of the database's folder.
  namespace survey = logvane::survey;
  survey::DictionaryFiles dict;
  if (localHigh == 0) {
    if (idByte != 0) {
      rows.push_back({"record", "not read: dictionary id 0 names the current segment; give the segment's id"});
      PrintTable(rows);
      return kExitOk;
    }
    dict = survey::GlobalDictionary(session.folder());
  } else {
    survey::DatabaseEntry db;
    db.path = session.folder() + "/" + folderName;
    dict = survey::SegmentDictionary(db, localHigh);
  }
  const std::string path = survey::RecordFilePath(dict);
  survey::ObjectEntry record;
  logvane::tResult rr = survey::ReadObject(dict, logvane::IdLow(id), &record);
  if (logvane::Failed(rr)) {
    PrintTable(rows);
    return ReportFailure(fmt::format("reading record {} of {}", logvane::IdLow(id), path), rr);
  }
  rows.push_back({"record", fmt::format("{} record {}", path, logvane::IdLow(id))});
  rows.push_back({"parent", record.parent == 0 ? std::string("-") : FormatId(asWritten(record.parent))});
  rows.push_back({"hash", fmt::format("{:016X}", record.nameHash)});
  rows.push_back({"record type", ObjectTypeLabel(record.type)});
  rows.push_back({"stored name", record.nameBytes == 0 ? std::string("none (anonymous)")
                                                       : fmt::format("{}, {} bytes", record.utf8 ? "UTF-8" : "UTF-16LE",
                                                                     record.nameBytes)});
  rows.push_back({"name flags", fmt::format("0x{:02X}", record.nameFlags)});
  rows.push_back({"properties", std::to_string(record.propertyCount)});
  PrintTable(rows);
  return kExitOk;
}

}  // namespace

void DefineInfoCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<InfoOptions>();
  CLI::App* sub = app.add_subcommand("info", "an object's name, type, ancestors, hash and stored name form");
  sub->add_option("id", o->id, "object id, 16 hexadecimal digits (0x optional)")->required();
  sub->add_option("--db", o->database, "the dynamic database the id belongs to");
  // The callback shares ownership of the options, so the fields the parser writes to outlive this
  // function. Parsing only stores the command; it runs when the caller hands it a session.
  sub->callback([o, run] { *run = [o](Session& s) { return RunInfo(s, *o); }; });
}

}  // namespace lgvcli
