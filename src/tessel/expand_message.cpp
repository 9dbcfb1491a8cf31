/*
 * Replaces two percent-delimited variables in a string object's text and finds the running
 * program's path. ExpandMessage builds the new text in one pass beside the old one and stores it
 * only if something was replaced. Inserted text is not scanned again, so a variable inside a
 * replacement stays as it is.
 */
#include "tessel/expand_message.h"

#include <unistd.h>

#include <string>

#include "tessel/host.h"
#include "tessel/string_object.h"
#include "tessel/text_codec.h"

namespace tessel::host {
namespace {

StringObj* AsString(iObj* o) {
  if (o == nullptr || o->InterfaceId() != IID_STRING) return nullptr;
  return dynamic_cast<StringObj*>(static_cast<HostObj*>(o));
}

char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// Variable names match without regard to ASCII case, as the host's
// environment-style expansion always has.
bool MatchAt(const std::u16string& s, size_t at, const char16_t* name) {
  for (size_t k = 0; name[k] != 0; ++k)
    if (at + k >= s.size() || Fold(s[at + k]) != Fold(name[k])) return false;
  return true;
}

std::u16string Widen(const std::string& s) {
  std::u16string w;
  if (!text::Utf8ToUtf16(s.data(), s.size(), &w)) w.assign(s.begin(), s.end());
  return w;
}

}  // namespace

std::string ExecutablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error, so a full buffer may hold only part of it; the
    // size doubles from 256 until a byte is left over.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

tResult ExpandMessage(HostContext& ctx, iObj* sender, iObj* obj) {
  StringObj* target = obj != nullptr ? AsString(obj) : AsString(sender);
  if (target == nullptr) return 0;
  const std::u16string& in = target->text();
  std::u16string out;
  bool expanded = false;
  for (size_t i = 0; i < in.size();) {
    if (in[i] == u'%') {
      if (MatchAt(in, i, u"%Report%")) {
        out += Widen(DefaultReportFolder());
        // The length of the variable with both percent signs.
        i += 8;
        expanded = true;
        continue;
      }
      if (MatchAt(in, i, u"%host%")) {
        out += Widen(ctx.hostPath.empty() ? ExecutablePath() : ctx.hostPath);
        i += 6;
        expanded = true;
        continue;
      }
    }
    // A percent sign that starts neither variable is copied like any other character.
    out.push_back(in[i++]);
  }
  if (expanded) target->set_text(std::move(out));
  return expanded ? 1 : 0;
}

}  // namespace tessel::host
