// Full names from the records of a dictionary (survey/full_name.h).

#include "survey/full_name.h"

#include "dictionary/object_types.h"

namespace logvane::survey {
namespace {

// A parent chain longer than this is a damaged one (a cycle).
constexpr int kMaxDepth = 4096;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

bool ComposeFullName(uint64_t local, iNameParts* parts, std::u16string* name, uint8_t* type, std::string* reason) {
  const uint32_t dictionaryId = uint32_t(local >> 32);
  std::u16string out;
  bool first = true;
  uint32_t flags = 0;
  // Every step either follows a link or climbs a parent. A loop of either
  // is met again by the id kept at each power of two of steps (Brent's
  // method: found within a few rounds of the loop, with nothing allocated),
  // and a chain past the bound is taken for damage as well.
  uint64_t kept = local;
  int keptAt = 0;
  for (int depth = 0; local != 0; ++depth) {
    if (depth > kMaxDepth || (depth > 0 && local == kept)) {
      *reason = "its parent chain loops";
      return false;
    }
    if (depth == 2 * keptAt + 1) {
      kept = local;
      keptAt = depth;
    }
    if (uint32_t(local >> 32) != dictionaryId) {
      *reason = "a parent lies in another dictionary";
      return false;
    }
    NamePart o;
    if (!parts->Part(local, &o, reason)) return false;
    if (first) {
      flags = lgv::objtype::EffectiveFlags(o.type, 0);
      if (depth == 0) *type = o.type;
    }
    if (o.type == lgv::objtype::REGISTRY_KEY ||
        (o.type == lgv::objtype::VOLUME_ROOT && (flags & lgv::objtype::FOLLOW_LINK_TO_VOLUME))) {
      if (const uint64_t link = parts->Link(local); link != 0) {
        local = link;  // the linked object stands for this one and gives the name
        continue;
      }
    }
    first = false;
    if (o.name != nullptr) out.insert(0, *o.name);
    if (o.parent != 0 && !out.empty() && !IsSeparator(out.front())) {
      out.insert(out.begin(), o.type == lgv::objtype::REGISTRY_VALUE ? u'/' : u'\\');
    }
    local = o.parent;
  }
  *name = std::move(out);
  return true;
}

}  // namespace logvane::survey
