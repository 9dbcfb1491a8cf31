// logvane prop get ID KEY [-o hex|text] [--db NAME]
// logvane prop set ID KEY (--hex HEX | --text TEXT) [--db NAME]
//
// Reads or writes one keyed property of an object. Values are bytes: --text
// stores the UTF-8 bytes of TEXT as they stand (no terminator), and -o text
// prints a value that is valid UTF-8.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "exit_codes.h"
#include "hex.h"
#include "ids.h"
#include "object_database.h"
#include "object_type_name.h"
#include "output.h"
#include "utf16.h"

namespace lgvcli {
namespace {

// One set of these belongs to each subcommand, so get leaves hex, text and the two flags unused.
// The id and the key stay text here, and ParseTarget turns them into numbers when the command
// runs.
struct PropOptions {
  std::string id;
  std::string key;
  std::string database;
  std::string output = "hex";
  std::string hex;
  std::string text;
  // An empty string cannot tell an option left out from one given an empty value, so the parser
  // callback of set records separately which of the two was given.
  bool haveHex = false;
  bool haveText = false;
};

struct PropTarget {
  uint64_t id = 0;
  uint32_t key = 0;
};

// Checks what can be checked without a session, so a mistyped id, key or database name is reported
// before either command opens anything. Returns kExitOk with both members of t filled, or the
// status of the message already printed.
int ParseTarget(const PropOptions& o, PropTarget* t) {
  const bool haveDb = !o.database.empty();
  if (haveDb) {
    DatabaseSpec spec;
    if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
    if (!spec.dynamic) return ReportUsage("--db names a dynamic database; ids of fixed databases need none");
  }
  // Whether a database was named goes into the check of the id, which is why --db is looked at
  // first. An empty answer means the id was accepted.
  if (std::string problem = ObjectIdProblem(o.id, haveDb, &t->id); !problem.empty())
    return ReportUsage("prop: " + problem);
  if (!ParseNumber32(o.key, &t->key))
    return ReportUsage("prop: KEY is a 32-bit number (decimal or 0x...), got '" + o.key + "'");
  return kExitOk;
}

// The key is shown in eight hexadecimal digits however it was typed: 42 reads as 0x0000002A in a
// failure message.
std::string Operation(const char* method, const PropTarget& t) {
  return fmt::format("{}({}, 0x{:08X})", method, FormatId(t.id), t.key);
}

// Maps the id to the packed form that the API takes as two halves, reads the value into a growing
// buffer, then prints it as one line. Messages keep the id as the user gave it, not the packed
// one.
int RunGet(Session& session, const PropOptions& o) {
  PropTarget t;
  if (int status = ParseTarget(o, &t); status != kExitOk) return status;
  if (!session.Open()) return kExitFailure;
  ObjectDatabases databases(session, o.database);
  uint64_t packed = 0;
  if (int status = databases.Map(t.id, &packed); status != kExitOk) return status;

  // A value is read into 512 bytes first; a longer one reports its length
  // and is read again at that size (it may have been rewritten in between,
  // hence the loop).
  std::vector<uint8_t> value(512);
  uint32_t length = 0;
  // Starting from the "too small" result lets the loop condition admit the first read.
  logvane::tResult r = logvane::LGV_E_BUFFER_TOO_SMALL;
  // Eight tries bound the loop when the value keeps growing. If the last one is still too small,
  // that result is reported below as an ordinary failure.
  for (int attempt = 0; attempt < 8 && r == logvane::LGV_E_BUFFER_TOO_SMALL; ++attempt) {
    length = 0;
    r = session.api()->GetObjectProperty(logvane::IdLow(packed), logvane::IdHigh(packed), value.data(),
                                         uint32_t(value.size()), &length, t.key);
    // At least doubles, even when the reported length is smaller: a length of 700 after the first
    // 512 bytes gives 1024, while 5000 gives 5000.
    if (r == logvane::LGV_E_BUFFER_TOO_SMALL) value.resize(std::max<size_t>(length, value.size() * 2));
  }
  if (logvane::Failed(r)) return ReportFailure(Operation("GetObjectProperty", t), r);
  // Keeps the reported length inside the buffer, since both forms of output below read that many
  // bytes from it.
  length = std::min<uint32_t>(length, uint32_t(value.size()));
  if (o.output == "text") {
    std::string text(reinterpret_cast<const char*>(value.data()), length);
    std::u16string check;
    // Only the success of the conversion matters; the UTF-16 result is dropped and the original
    // bytes are printed.
    if (!Utf8ToUtf16(text, &check)) {
      return ReportError(Operation("GetObjectProperty", t) + ": the value is not UTF-8 text; -o hex prints it");
    }
    PrintLine(text);
  } else {
    PrintLine(FormatHex(value.data(), length));
  }
  return kExitOk;
}

// The value is built and checked before the session is opened for writing, so a usage error never
// gets as far as the database.
int RunSet(Session& session, const PropOptions& o) {
  PropTarget t;
  if (int status = ParseTarget(o, &t); status != kExitOk) return status;
  // Equal flags cover both mistakes at once: neither option given, or both.
  if (o.haveHex == o.haveText) return ReportUsage("prop set: give either --hex HEX or --text TEXT");
  std::vector<uint8_t> value;
  if (o.haveHex) {
    if (!ParseHex(o.hex, &value)) return ReportUsage("--hex takes pairs of hexadecimal digits, got '" + o.hex + "'");
  } else {
    value.assign(o.text.begin(), o.text.end());
  }
  // The dictionary keeps no empty values.
  if (value.empty()) return ReportUsage("prop set: a value needs at least one byte");
  // The limit of 2147483647 bytes also keeps the cast of the size to uint32_t below from losing
  // anything.
  if (value.size() > 0x7FFFFFFFu) return ReportUsage("prop set: the value is too long");
  if (!session.Open(Session::Folder::kExisting, Session::Access::kWrite)) return kExitFailure;
  ObjectDatabases databases(session, o.database);
  uint64_t packed = 0;
  if (int status = databases.Map(t.id, &packed); status != kExitOk) return status;
  logvane::tResult r = session.api()->SetObjectProperty(logvane::IdLow(packed), logvane::IdHigh(packed), value.data(),
                                                        uint32_t(value.size()), t.key);
  if (logvane::Failed(r)) return ReportFailure(Operation("SetObjectProperty", t), r);
  return kExitOk;
}

// The parser keeps references to the members of o and fills them later, so o must outlive the
// parse.
void AddTarget(CLI::App* sub, PropOptions* o) {
  sub->add_option("id", o->id, "object id, 16 hexadecimal digits (0x optional)")->required();
  sub->add_option("key", o->key, "property key, a 32-bit number (decimal or 0x...)")->required();
  sub->add_option("--db", o->database, "the dynamic database the id belongs to");
}

}  // namespace

// Parsing only chooses the work: each callback stores a function in *run, which needs a Session
// and so runs after the command line has been read.
void DefinePropCommand(CLI::App& app, CommandRun* run) {
  CLI::App* prop = app.add_subcommand("prop", "read or write a keyed property of an object");
  prop->require_subcommand(1);

  // Shared ownership keeps the options alive once this function returns, because the callback and
  // the function it stores in *run both hold a copy of the pointer.
  auto get = std::make_shared<PropOptions>();
  CLI::App* getSub = prop->add_subcommand("get", "print a property's value");
  AddTarget(getSub, get.get());
  getSub->add_option("-o,--output", get->output, "hex, or text for a UTF-8 value")
      ->check(CLI::IsMember({"hex", "text"}))
      ->capture_default_str();
  getSub->callback([get, run] { *run = [get](Session& s) { return RunGet(s, *get); }; });

  auto set = std::make_shared<PropOptions>();
  CLI::App* setSub = prop->add_subcommand("set", "store a property's value");
  AddTarget(setSub, set.get());
  CLI::Option* hex = setSub->add_option("--hex", set->hex, "the value in hexadecimal");
  CLI::Option* text = setSub->add_option("--text", set->text, "the value as text: its UTF-8 bytes");
  setSub->callback([set, run, hex, text] {
    // The flags are read inside the callback because the counts are known only after parsing.
    set->haveHex = hex->count() > 0;
    set->haveText = text->count() > 0;
    *run = [set](Session& s) { return RunSet(s, *set); };
  });
}

}  // namespace lgvcli
