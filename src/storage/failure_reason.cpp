#include "storage/failure_reason.h"

#include <string.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host/host_facade.h"
#include "storage/utf8.h"

namespace lgv {
namespace {

// strerror_r comes in two forms: the XSI one fills buf and returns 0, the
// GNU one returns the text (which may or may not be buf).
[[maybe_unused]] const char* StrerrorResult(int rc, const char* buf) { return rc == 0 ? buf : nullptr; }
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) { return text; }

// A heap block freed at the end of the scope; null when none could be had.
class cTextBlock {
 public:
  explicit cTextBlock(size_t bytes) : p_(std::malloc(bytes != 0 ? bytes : 1)) {}
  ~cTextBlock() { std::free(p_); }
  cTextBlock(const cTextBlock&) = delete;
  cTextBlock& operator=(const cTextBlock&) = delete;
  template <class T>
  T* as() const {
    return static_cast<T*>(p_);
  }

 private:
  void* p_;
};

// Doubled separators count as one in the engine's paths; a line shows one,
// and no trailing one.
void CollapseSeparators(char* path) {
  char* out = path;
  for (const char* in = path; *in != 0; ++in) {
    if (*in == '/' && out != path && out[-1] == '/') continue;
    *out++ = *in;
  }
  if (out - path > 1 && out[-1] == '/') --out;  // a folder's trailing one too
  *out = 0;
}

}  // namespace

const char* ErrnoText(int err, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return "";
  buf[0] = 0;
  const char* text = StrerrorResult(::strerror_r(err, buf, size), buf);
  return text != nullptr && text[0] != 0 ? text : "unknown error";
}

namespace {

// The path as a line shows it: doubled separators collapsed in a copy held
// by block; the path itself when the block has no room.
const char* ShownPath(const char* path, cTextBlock& block) {
  if (path == nullptr) return "";
  if (block.as<char>() == nullptr) return path;
  std::memcpy(block.as<char>(), path, std::strlen(path) + 1);
  CollapseSeparators(block.as<char>());
  return block.as<char>();
}

}  // namespace

void TraceOsFailure(tessel::iObj* obj, const char* verb, const char* path, int err) {
  if (!host::TraceWanted(tessel::TRACE_ERROR)) return;
  cTextBlock shown(std::strlen(path != nullptr ? path : "") + 1);
  path = ShownPath(path, shown);
  char reason[128];
  (void)host::Trace(obj, tessel::TRACE_ERROR, "lgv\tcannot %s %s: %s", verb, path,
                    ErrnoText(err, reason, sizeof reason));
}

void TraceCodeFailure(tessel::iObj* obj, const char* verb, const char* path, tResult r) {
  if (!host::TraceWanted(tessel::TRACE_ERROR)) return;
  cTextBlock shown(std::strlen(path != nullptr ? path : "") + 1);
  path = ShownPath(path, shown);
  (void)host::Trace(obj, tessel::TRACE_ERROR, "lgv\tcannot %s %s: %terr", verb, path, r);
}

void TraceFileFailure(tessel::iObj* file, const char* verb, const char* suffix, tResult r) {
  if (file == nullptr || !host::TraceWanted(tessel::TRACE_ERROR)) return;
  // Asked before anything else, while nothing else has touched the object.
  uint32_t err = 0;
  uint32_t moved = 0;
  if (file->PropGet(tessel::PROP_FILE_LAST_ERROR, &err, sizeof err, &moved) < 0 || moved != sizeof err) err = 0;

  // The name: its size first, then the text, then its UTF-8 form.
  uint32_t bytes = 0;
  (void)file->PropGet(tessel::PROP_FILE_NAME, nullptr, 0, &bytes);
  const size_t units = bytes / 2;
  cTextBlock wide(units * 2);
  cTextBlock narrow(units * 3 + 1);
  const char* name = "(a file of unknown name)";
  if (units != 0 && wide.as<char16_t>() != nullptr && narrow.as<char>() != nullptr &&
      file->PropGet(tessel::PROP_FILE_NAME, wide.as<char16_t>(), bytes, &moved) >= 0 && moved == bytes) {
    size_t n = utf8::FromUtf16(wide.as<char16_t>(), units, narrow.as<char>());
    narrow.as<char>()[n] = 0;
    CollapseSeparators(narrow.as<char>());
    name = narrow.as<char>();
  }
  if (suffix == nullptr) suffix = "";
  if (err != 0) {
    char reason[128];
    (void)host::Trace(file, tessel::TRACE_ERROR, "lgv\tcannot %s %s%s: %s", verb, name, suffix,
                      ErrnoText(int(err), reason, sizeof reason));
  } else {
    (void)host::Trace(file, tessel::TRACE_ERROR, "lgv\tcannot %s %s%s: %terr", verb, name, suffix, r);
  }
}

}  // namespace lgv
