#include "object_database.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "exit_codes.h"
#include "ids.h"
#include "output.h"

namespace lgvcli {

std::string ObjectIdProblem(std::string_view text, bool haveDynamicName, uint64_t* id) {
  if (!ParseId(text, id)) return fmt::format("'{}' is no object id (1 to 16 hexadecimal digits, 0x optional)", text);
  // The interface answers id 0 with an empty name, which the bulk form
  // would print as the empty line that stands for a failed id.
  if (*id == 0) return "0 names no object";
  const uint32_t byte = logvane::IdDatabase(logvane::IdHigh(*id));
  if (byte == logvane::ALL_DATABASES)
    return fmt::format("{} is no object id: no database has index 255", FormatId(*id));
  if (byte >= logvane::FIRST_DYNAMIC_DATABASE && !haveDynamicName) {
    return fmt::format("{} is an object id of a dynamic database; name it with --db NAME", FormatId(*id));
  }
  if (byte < logvane::FIXED_DATABASES && haveDynamicName) {
    return fmt::format("{} names fixed database {}; leave out --db", FormatId(*id), byte);
  }
  return {};
}

int OpenObjectDatabase(Session& session, const DatabaseSpec& spec, uint32_t* index) {
  if (!spec.dynamic && spec.fixedIndex == 0) {
    *index = 0;
    return kExitOk;
  }
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, 0, &db); status != kExitOk) return status;
  *index = db.index;
  return kExitOk;
}

ObjectDatabases::ObjectDatabases(Session& session, std::string dynamicName)
    : session_(session), dynamicName_(std::move(dynamicName)) {}

int ObjectDatabases::Map(uint64_t id, uint64_t* packed) {
  const uint32_t high = logvane::IdHigh(id);
  const uint32_t byte = logvane::IdDatabase(high);
  auto it = indexOf_.find(byte);
  if (it == indexOf_.end()) {
    DatabaseSpec spec;
    if (byte < logvane::FIXED_DATABASES) {
      spec.fixedIndex = byte;
    } else {
      spec.dynamic = true;
      spec.name = dynamicName_;
    }
    uint32_t index = 0;
    if (int status = OpenObjectDatabase(session_, spec, &index); status != kExitOk) return status;
    it = indexOf_.emplace(byte, index).first;
  }
  *packed = logvane::MakeId(logvane::IdLow(id), logvane::PackHigh(it->second, logvane::IdLocalHigh(high)));
  return kExitOk;
}

logvane::tResult ReadObjectName(logvane::iLogvane* api, uint64_t id, std::u16string_view* name, uint32_t* type) {
  // One read into a buffer longer than any path a file system allows, kept
  // for the next name: a bulk listing walks each name once and allocates
  // nothing per name.
  static thread_local std::vector<char16_t> first(kFirstReadUnits);
  uint32_t length = 0;
  uint32_t t = 0;
  logvane::tResult r = api->GetObjectName(logvane::IdLow(id), logvane::IdHigh(id), first.data(),
                                          uint32_t(first.size() * 2), &length, 0, &t);
  if (type != nullptr) *type = t;
  if (r != logvane::LGV_E_BUFFER_TOO_SMALL) {
    if (logvane::Succeeded(r)) *name = std::u16string_view(first.data(), length / 2);
    return r;
  }
  // Longer still: the length is known now and the name read into a buffer
  // of that size, kept as the first one is. The length counts the
  // separators, so the read fits unless the name grew between the two reads
  // (objects are only ever added), hence the loop.
  static thread_local std::vector<char16_t> longer;
  longer.assign(length / 2 + 1, u'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    const uint32_t size = uint32_t(longer.size() * 2);
    length = 0;
    r = api->GetObjectName(logvane::IdLow(id), logvane::IdHigh(id), longer.data(), size, &length, 0, &t);
    if (type != nullptr) *type = t;
    if (r == logvane::LGV_E_BUFFER_TOO_SMALL) {
      size_t units = std::max<size_t>(length / 2 + 1, longer.size() * 2);
      if (units > (size_t(1) << 30)) return r;
      longer.assign(units, u'\0');
      continue;
    }
    if (logvane::Failed(r)) return r;
    *name = std::u16string_view(longer.data(), std::min<size_t>(length / 2, longer.size()));
    return r;
  }
  return logvane::LGV_E_BUFFER_TOO_SMALL;
}

logvane::tResult ReadObjectName(logvane::iLogvane* api, uint64_t id, std::u16string* name, uint32_t* type) {
  std::u16string_view seen;
  const logvane::tResult r = ReadObjectName(api, id, &seen, type);
  if (logvane::Succeeded(r)) name->assign(seen);
  return r;
}

std::string ObjectOperation(const char* method, uint64_t id) { return fmt::format("{}({})", method, FormatId(id)); }

}  // namespace lgvcli
