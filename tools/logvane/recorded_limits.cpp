/*
 * Carries a database's recorded limits between the RecordedLimits struct and the name=value
 * entries of its limits file, and renders them as JSON or as one line of text. Loading and saving
 * mirror each other: set-by is kept as text, the other entries are counts, and the two budget
 * sizes are saved as a pair or not at all. A budget of 0 stands for limits given by hand, so both
 * renderers test it before they show either size.
 */
#include "recorded_limits.h"

#include <algorithm>

#include <fmt/format.h>

#include "human_units.h"
#include "limit_setting.h"
#include "logvane/limits_file.h"

namespace lgvcli {
namespace {

// Entry names besides the limit names of --limit, whose values are decimal
// events, bytes or seconds.
constexpr char kSetBy[] = "set-by";                  // the command that set them: "watch"
constexpr char kBudget[] = "budget";                 // bytes of the folder budget the limits came from
constexpr char kFileSystem[] = "file-system-bytes";  // size of the file system the budget is a share of

// Asks the --limit parser itself, so no second list of names has to be kept in step: "segment-age"
// is tried as "segment-age=0". This relies on ParseLimit taking 0 as a value.
bool IsLimitName(const std::string& name) {
  LimitSetting l;
  std::string error;
  return ParseLimit(name + "=0", &l, &error);
}

}  // namespace

bool LoadRecordedLimits(const std::string& databaseFolder, RecordedLimits* out, bool* exists, std::string* error) {
  *out = RecordedLimits{};
  std::vector<logvane::LimitsFileEntry> entries;
  if (logvane::Failed(logvane::ReadLimitsFile(databaseFolder, &entries, exists, error))) return false;
  RecordedLimits r;
  for (const logvane::LimitsFileEntry& e : entries) {
    if (e.name == kSetBy) {
      r.setBy = e.value;
      continue;
    }
    uint64_t v = 0;
    const bool known = e.name == kBudget || e.name == kFileSystem || IsLimitName(e.name);
    // One entry with an unknown name or an unreadable value rejects the whole file. *out then
    // keeps the empty value it got on entry, since the entries are gathered in r, and *exists goes
    // back to false.
    if (!known || !ParseCount(e.value, &v)) {
      *exists = false;
      *error = fmt::format("{}: damaged entry '{}={}'", logvane::LimitsFilePath(databaseFolder), e.name, e.value);
      return false;
    }
    if (e.name == kBudget) {
      r.budget = v;
    } else if (e.name == kFileSystem) {
      r.fileSystemBytes = v;
    } else {
      r.limits.emplace_back(e.name, v);
    }
  }
  *out = std::move(r);
  return true;
}

bool SaveRecordedLimits(const std::string& reportFolder, const std::string& databaseFolderName,
                        const RecordedLimits& limits, std::string* error) {
  std::vector<logvane::LimitsFileEntry> entries{{kSetBy, limits.setBy}};
  // Both sizes depend on the budget alone: when it is 0 neither entry is written, and a later load
  // leaves both at 0.
  if (limits.budget != 0) {
    entries.push_back({kBudget, std::to_string(limits.budget)});
    entries.push_back({kFileSystem, std::to_string(limits.fileSystemBytes)});
  }
  for (const auto& [name, value] : limits.limits) entries.push_back({name, std::to_string(value)});
  return logvane::Succeeded(logvane::WriteLimitsFile(reportFolder, databaseFolderName, entries, error));
}

void SetRecordedLimit(RecordedLimits* limits, const std::string& name, uint64_t value) {
  auto& list = limits->limits;
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == name; });
  // Erasing before appending moves a limit that is set again to the end: a=1, b=2 with a set to 3
  // becomes b=2, a=3, and with a set to 0 just b=2.
  if (it != list.end()) list.erase(it);
  if (value != 0) list.emplace_back(name, value);
}

bool LoadLimitsToShow(const std::string& databaseFolder, RecordedLimits* out) {
  bool exists = false;
  std::string error;
  if (!LoadRecordedLimits(databaseFolder, out, &exists, &error)) {
    fmt::print(stderr, "logvane: {}; its limits are not shown\n", error);
    return false;
  }
  return exists;
}

nlohmann::json LimitsJson(const RecordedLimits& limits) {
  nlohmann::json j = nlohmann::json::object();
  j["set_by"] = limits.setBy;
  j["budget"] = limits.budget != 0 ? nlohmann::json(limits.budget) : nlohmann::json(nullptr);
  j["file_system_bytes"] = limits.budget != 0 ? nlohmann::json(limits.fileSystemBytes) : nlohmann::json(nullptr);
  for (const auto& [name, value] : limits.limits) {
    std::string key = name;
    std::replace(key.begin(), key.end(), '-', '_');
    j[key] = value;
  }
  return j;
}

std::string LimitsText(const RecordedLimits& limits, bool exact) {
  std::string line;
  for (const auto& [name, value] : limits.limits) {
    std::string shown = std::to_string(value);
    // A limit that is neither a size nor an age is a count of events and stays a plain number in
    // both modes. A segment-age of 86400 shows as 1d, or as 86400 when exact.
    if (!exact && IsSizeLimitName(name)) shown = FormatSize(value);
    if (!exact && IsAgeLimitName(name)) shown = FormatAge(value);
    line += fmt::format("{}{}={}", line.empty() ? "" : " ", name, shown);
  }
  // Filled in before the source is appended, so a record without limits still says who set it.
  if (line.empty()) line = "none";
  if (limits.budget != 0) {
    line += fmt::format(" (set by {}: the default budget, {} for a file system of {})", limits.setBy,
                        exact ? std::to_string(limits.budget) + " bytes" : FormatSize(limits.budget),
                        exact ? std::to_string(limits.fileSystemBytes) + " bytes" : FormatSize(limits.fileSystemBytes));
  } else {
    line += fmt::format(" (set by {}: given by --limit)", limits.setBy);
  }
  return line;
}

}  // namespace lgvcli
