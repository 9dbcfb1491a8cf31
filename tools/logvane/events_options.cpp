#include "events_options.h"

#include "exit_codes.h"
#include "ids.h"
#include "limit_setting.h"
#include "output.h"

namespace lgvcli {

int ParseFrom(const std::string& text, Start* out) {
  if (text == "start") {
    out->kind = Start::kStart;
    return kExitOk;
  }
  if (text == "end") {
    out->kind = Start::kEnd;
    return kExitOk;
  }
  std::string id = text;
  bool after = false;
  if (id.rfind("after:", 0) == 0) {
    id = id.substr(6);
    after = true;
  }
  if (LooksLikeId(id) || after) {
    if (!ParseId(id, &out->value)) return ReportUsage("--from: '" + text + "' is no event id");
    out->kind = after ? Start::kAfterId : Start::kId;
    return kExitOk;
  }
  if (ParseCount(text, &out->value)) {
    out->kind = Start::kOrdinal;
    return kExitOk;
  }
  return ReportUsage(
      "--from takes start, end, an event id (16 hexadecimal digits or 0x...), after:ID, or an ordinal, "
      "got '" +
      text + "'");
}

}  // namespace lgvcli
