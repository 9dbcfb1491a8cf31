/*
 * Loads and saves what is known of one source database as name and value entries, and settles its
 * pending places. ReadSourceState passes the entries to ReadEntry, which fills simple members
 * directly but sets last, floor and the stored runs aside until the whole file is read, since
 * StoredPositions loads them together. WriteSourceState writes the same forms back. Pending places
 * keep their order through both, and Resolve depends on it: it stores a leading part of them and
 * forgets the rest.
 */
#include "collect/source_state.h"

#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logvane/collect_source_file.h"

namespace lgvcli::collect {
namespace {

bool ParseTail(const std::string& text, DatabaseTail* out) {
  // The form is a hex segment and a decimal count: "0000002A:17" gives segment 42 and count 17.
  // Ten characters are the least that leave a digit after the colon.
  const size_t colon = text.find(':');
  if (colon != 8 || text.size() < 10) return false;
  try {
    size_t used = 0;
    out->segment = uint32_t(std::stoul(text.substr(0, 8), &used, 16));
    if (used != 8) return false;
    out->count = std::stoull(text.substr(9), &used, 10);
    return used == text.size() - 9;
  } catch (...) {
    return false;
  }
}

// The entries of a file as read, before they make a state.
struct ReadEntries {
  std::optional<SourcePosition> last;
  std::optional<SourcePosition> floor;
  std::vector<PositionRun> stored;
};

// "POS" or "POS+N": N places from POS on in its segment (N >= 2).
bool ReadPending(const std::string& value, std::vector<SourcePosition>* out) {
  const size_t plus = value.find('+');
  SourcePosition p;
  if (!ParsePosition(value.substr(0, plus), &p)) return false;
  uint64_t count = 1;
  if (plus != std::string::npos) {
    const std::string n = value.substr(plus + 1);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return false;
    count = std::stoull(n);
    // The before-first test precedes the sum because -1 turned unsigned would wrap around and
    // pass. The limit keeps the last index within 0xFFFFFFFF, the largest that eight hex digits
    // hold; from index 5, +3 gives 5, 6 and 7.
    if (count < 2 || p.index == SourcePosition::kBeforeFirst || uint64_t(p.index) + count > 0x100000000ull) {
      return false;
    }
  }
  for (uint64_t i = 0; i < count; ++i) out->push_back(SourcePosition{p.segment, p.index + int64_t(i), p.created});
  return true;
}

bool ReadEntry(const logvane::SourceFileEntry& e, SourceState* out, ReadEntries* read) {
  if (e.name == "host" || e.name == "database") {
    nlohmann::json v = nlohmann::json::parse(e.value, nullptr, false);
    if (e.name == "host" && v.is_string()) {
      out->host = v.get<std::string>();
      return true;
    }
    // The JSON type tells the two sorts of database apart: 3 is a fixed index, "3" in quotes is a
    // dynamic database's name.
    if (e.name == "database" && v.is_number_unsigned()) {
      out->database = SourceDatabase{false, unsigned(v.get<uint64_t>()), {}};
      return true;
    }
    if (e.name == "database" && v.is_string()) {
      out->database = SourceDatabase{true, 0, v.get<std::string>()};
      return true;
    }
    return false;
  }
  SourcePosition p;
  if ((e.name == "last" || e.name == "floor") && ParsePosition(e.value, &p)) {
    (e.name == "last" ? read->last : read->floor) = p;
    return true;
  }
  PositionRun run;
  if (e.name == "stored") {
    if (!StoredPositions::ParseRun(e.value, &run)) return false;
    read->stored.push_back(run);
    return true;
  }
  if (e.name == "pending") return ReadPending(e.value, &out->pending);
  if (e.name == "tail") return ParseTail(e.value, &out->tail);
  return e.name != "last" && e.name != "floor";  // a later version's entry: not ours to judge
}

// The pending list as runs of consecutive places of one segment.
void WritePending(const std::vector<SourcePosition>& pending, std::vector<logvane::SourceFileEntry>* entries) {
  for (size_t i = 0; i < pending.size();) {
    const SourcePosition& p = pending[i];
    size_t n = 1;
    // A before-first place stands alone: its index -1 followed by 0 would otherwise look like a
    // run, and ReadPending refuses a count on it. Indexes 5, 6, 7, 9 of one segment give an entry
    // with +3 and a plain one.
    while (p.index != SourcePosition::kBeforeFirst && i + n < pending.size() &&
           pending[i + n] == SourcePosition{p.segment, p.index + int64_t(n), p.created}) {
      ++n;
    }
    entries->push_back({"pending", n == 1 ? FormatPosition(p) : fmt::format("{}+{}", FormatPosition(p), n)});
    i += n;
  }
}

}  // namespace

void SourceState::Resolve(uint64_t count) {
  // Keeps the loop within the list. With four pending and a count of 2, the first two are added
  // and the other two dropped.
  if (count > pending.size()) count = pending.size();
  for (size_t i = 0; i < size_t(count); ++i) stored.Add(pending[i]);
  pending.clear();
}

bool ReadSourceState(const std::string& databaseFolder, SourceState* out, bool* exists, std::string* error) {
  std::vector<logvane::SourceFileEntry> entries;
  if (logvane::Failed(logvane::ReadSourceFile(databaseFolder, &entries, exists, error))) return false;
  // A file that does not exist is no error: *out stays as the caller had it, and *exists tells the
  // difference.
  if (!*exists) return true;
  *out = SourceState{};
  ReadEntries read;
  for (const logvane::SourceFileEntry& e : entries) {
    if (!ReadEntry(e, out, &read)) {
      *error = fmt::format("{}: damaged entry {}={}", logvane::SourceFilePath(databaseFolder), e.name, e.value);
      return false;
    }
  }
  // A file with neither floor nor runs (one written before runs were kept)
  // holds its last place as the floor: everything at or before it is stored.
  if (!read.floor && read.stored.empty()) read.floor = read.last;
  out->stored.Load(read.floor, read.stored, read.last);
  return true;
}

bool WriteSourceState(const std::string& reportFolder, const std::string& databaseName, const SourceState& state,
                      std::string* error) {
  std::vector<logvane::SourceFileEntry> entries;
  // Bytes that are not valid UTF-8 are replaced, as dump() would by default throw on them.
  entries.push_back(
      {"host", nlohmann::json(state.host).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  entries.push_back(
      {"database",
       state.database.dynamic
           ? nlohmann::json(state.database.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
           : std::to_string(state.database.fixedIndex)});
  const StoredPositions& stored = state.stored;
  if (stored.newest()) entries.push_back({"last", FormatPosition(*stored.newest())});
  const std::vector<PositionRun> runs = stored.Runs();
  if (stored.floor()) entries.push_back({"floor", FormatPosition(*stored.floor())});
  for (const PositionRun& r : runs) entries.push_back({"stored", StoredPositions::FormatRun(r)});
  // The tail is written only along with pending places; without them, a later read leaves tail at
  // its default.
  if (!state.pending.empty()) {
    entries.push_back({"tail", fmt::format("{:08X}:{}", state.tail.segment, state.tail.count)});
    WritePending(state.pending, &entries);
  }
  return logvane::Succeeded(logvane::WriteSourceFile(reportFolder, databaseName, entries, error));
}

}  // namespace lgvcli::collect
