#include "collect/source_state.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logvane/collect_source_file.h"

namespace lgvcli::collect {
namespace {

bool ParseTail(const std::string& text, DatabaseTail* out) {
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

bool ReadEntry(const logvane::SourceFileEntry& e, SourceState* out) {
  if (e.name == "host" || e.name == "database") {
    nlohmann::json v = nlohmann::json::parse(e.value, nullptr, false);
    if (e.name == "host" && v.is_string()) {
      out->host = v.get<std::string>();
      return true;
    }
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
  if (e.name == "last" && ParsePosition(e.value, &p)) {
    out->last = p;
    return true;
  }
  if (e.name == "pending" && ParsePosition(e.value, &p)) {
    out->pending.push_back(p);
    return true;
  }
  if (e.name == "tail") return ParseTail(e.value, &out->tail);
  return true;  // a later version's entry: not ours to judge
}

}  // namespace

void SourceState::Resolve(uint64_t stored) {
  if (stored > pending.size()) stored = pending.size();
  if (stored > 0) last = pending[size_t(stored - 1)];
  pending.clear();
}

bool ReadSourceState(const std::string& databaseFolder, SourceState* out, bool* exists, std::string* error) {
  std::vector<logvane::SourceFileEntry> entries;
  if (logvane::Failed(logvane::ReadSourceFile(databaseFolder, &entries, exists, error))) return false;
  if (!*exists) return true;
  *out = SourceState{};
  for (const logvane::SourceFileEntry& e : entries) {
    if (!ReadEntry(e, out)) {
      *error = fmt::format("{}: damaged entry {}={}", logvane::SourceFilePath(databaseFolder), e.name, e.value);
      return false;
    }
  }
  return true;
}

bool WriteSourceState(const std::string& reportFolder, const std::string& databaseName, const SourceState& state,
                      std::string* error) {
  std::vector<logvane::SourceFileEntry> entries;
  entries.push_back(
      {"host", nlohmann::json(state.host).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
  entries.push_back(
      {"database",
       state.database.dynamic
           ? nlohmann::json(state.database.name).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
           : std::to_string(state.database.fixedIndex)});
  if (state.last) entries.push_back({"last", FormatPosition(*state.last)});
  if (!state.pending.empty()) {
    entries.push_back({"tail", fmt::format("{:08X}:{}", state.tail.segment, state.tail.count)});
    for (const SourcePosition& p : state.pending) entries.push_back({"pending", FormatPosition(p)});
  }
  return logvane::Succeeded(logvane::WriteSourceFile(reportFolder, databaseName, entries, error));
}

}  // namespace lgvcli::collect
