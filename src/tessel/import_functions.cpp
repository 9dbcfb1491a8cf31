/*
 * Looks up host functions for plug-ins by component and function number and implements those
 * functions: atomic counters, folder creation, the tracer, and text conversion, search and
 * comparison. FindImport alone is visible outside; the rest are reached through the untyped
 * pointers it returns. CreateFolder, ConvertText and CompareText ask the fault plan before they
 * check their arguments, so an injected failure wins over a bad argument. No state is kept here:
 * the tracer takes its levels and its fallback root from the host contexts.
 */
#include "tessel/import_functions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "logvane/result.h"
#include "tessel/fault_injection.h"
#include "tessel/host_object.h"
#include "tessel/string_object.h"
#include "tessel/text_codec.h"
#include "tessel/trace_format.h"

namespace tessel::host {
namespace {

using namespace logvane;

// Atomics and the tracer cannot fail in a way their callers could act on, so
// they are not counted as host calls by the fault plan.
int32_t AtomicIncrement(volatile int32_t* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
// Like the increment, returns the value after the change: when two threads count down from 2, one
// gets 1 and the other 0, so exactly one sees the end.
int32_t AtomicDecrement(volatile int32_t* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// mkdir -p with mode 0700 for every level made; existing levels are kept as
// they are; a level made is this process's own.
tResult CreateFolder(iObj* stringObject) {
  if (fault::Hit(FaultPlan::FUNCTIONS)) return fault::Failure();
  if (stringObject == nullptr || stringObject->InterfaceId() != IID_STRING) return LGV_E_INVALID_ARG;
  auto* str = dynamic_cast<StringObj*>(static_cast<HostObj*>(stringObject));
  if (str == nullptr) return LGV_E_INVALID_ARG;
  std::string path;
  if (!text::Utf16ToUtf8(str->text().data(), str->text().size(), &path)) return LGV_E_UTF8_CONVERSION;
  if (path.empty()) return LGV_E_INVALID_ARG;
  // Each i that ends a component gives one level, parents first: "/a//b/" makes "/a" at i = 2 and
  // "/a//b" at i = 5. A failure part way leaves the levels already made.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i != path.size() && path[i] != '/') continue;
    if (path[i - 1] == '/') continue;  // doubled or trailing separator
    std::string level = path.substr(0, i);
    if (::mkdir(level.c_str(), 0700) == 0) continue;
    // Saved at once, because the stat below may overwrite errno.
    int err = errno;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as an existing level.
    if (err == EEXIST && ::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // EEXIST here is an entry that is no folder standing at this level:
    // something is there, so not LGV_E_NOT_FOUND but the map's
    // LGV_E_MEDIA_ERROR.
    return ResultFromErrno(err);
  }
  return LGV_OK;
}

// A dropped line returns LGV_OK, as a written one does. With no current root the first test lets
// the line through, so that a call without any context ends in LGV_E_UNEXPECTED.
tResult Trace(iObj* obj, uint32_t level, const char* format, va_list args) {
  if (level > MaxTraceLevel() && CurrentContext() != nullptr) return LGV_OK;
  HostContext* ctx = nullptr;
  if (obj != nullptr) {
    // The cast gives null for an object that is not a host object; its line then goes by the
    // current root's level.
    auto* host = dynamic_cast<HostObj*>(obj);
    if (host != nullptr) ctx = host->ctx();
  }
  if (ctx == nullptr) ctx = CurrentContext();
  if (ctx == nullptr) return LGV_E_UNEXPECTED;
  if (format == nullptr) return LGV_E_INVALID_ARG;
  // The first test used the highest level of all roots. With roots at 100 and 600, a line of level
  // 300 passes there and is dropped here for the first root.
  if (level > ctx->traceLevel.load(std::memory_order_relaxed)) return LGV_OK;
  std::string line = FormatTrace(format, args);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  // One write per line keeps the lines of concurrent threads apart.
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return LGV_OK;
}

bool Decode(const void* src, uint32_t bytes, int32_t cp, std::u16string* out) {
  if (cp == CP_UTF16) {
    if (bytes % 2 != 0) return false;
    out->assign(static_cast<const char16_t*>(src), bytes / 2);
    return true;
  }
  return text::Utf8ToUtf16(static_cast<const char*>(src), bytes, out);
}

// Sizes are in bytes on both sides, and no terminator is added. needed gets the full result size
// even when dst is null (a size query) or too small; it stays 0 on earlier failures.
tResult ConvertText(const void* src, uint32_t srcBytes, int32_t srcCp, void* dst, uint32_t dstBytes, int32_t dstCp,
                    uint32_t* needed) {
  if (needed != nullptr) *needed = 0;
  if (fault::Hit(FaultPlan::FUNCTIONS)) return fault::Failure();
  if (src == nullptr && srcBytes != 0) return LGV_E_INVALID_ARG;
  bool srcOk = srcCp == CP_UTF16 || text::IsUtf8Page(srcCp);
  bool dstOk = dstCp == CP_UTF16 || text::IsUtf8Page(dstCp);
  if (!srcOk || !dstOk) return LGV_E_NOT_SUPPORTED;
  if (srcCp == CP_UTF16 && srcBytes % 2 != 0) return LGV_E_INVALID_ARG;
  // Same code page: a plain copy (8-bit text is not validated then).
  std::string bytes8;
  std::u16string units;
  // Points into src or into one of the two buffers above, which must therefore live until the copy
  // at the end.
  const void* result;
  size_t resultBytes;
  if (srcCp == dstCp || (text::IsUtf8Page(srcCp) && text::IsUtf8Page(dstCp))) {
    result = src;
    resultBytes = srcBytes;
  } else if (dstCp == CP_UTF16) {
    if (!Decode(src, srcBytes, srcCp, &units)) return LGV_E_UTF8_CONVERSION;
    result = units.data();
    resultBytes = units.size() * 2;
  } else {
    if (!text::Utf16ToUtf8(static_cast<const char16_t*>(src), srcBytes / 2, &bytes8)) return LGV_E_UTF8_CONVERSION;
    result = bytes8.data();
    resultBytes = bytes8.size();
  }
  if (needed != nullptr) *needed = static_cast<uint32_t>(resultBytes);
  if (dst == nullptr) return LGV_OK;
  if (resultBytes > dstBytes) {
    // Deliver the first whole characters that fit.
    size_t n = dstBytes;
    const auto* r = static_cast<const uint8_t*>(result);
    // The cut never splits a character of valid text. UTF-16: 5 bytes of room become 4, then 2 if
    // the second unit is a high surrogate. UTF-8: n moves back while the first byte left out is a
    // continuation byte, so C3 A9 with 1 byte of room delivers nothing. r[n] is readable because n
    // starts below resultBytes.
    if (dstCp == CP_UTF16) {
      n &= ~size_t{1};
      if (n >= 2) {
        char16_t last;
        std::memcpy(&last, r + n - 2, 2);
        if (last >= 0xD800 && last <= 0xDBFF) n -= 2;
      }
    } else {
      while (n > 0 && (r[n] & 0xC0) == 0x80) --n;
    }
    if (n != 0) std::memcpy(dst, result, n);
    return LGV_E_BUFFER_TOO_SMALL;
  }
  // An empty source may be null, which memmove must not be given even for zero bytes.
  if (resultBytes != 0) std::memmove(dst, result, resultBytes);
  return LGV_OK;
}

// Reads exactly units units, with no terminator needed. For "a/b\c", last = 0 gives the separator
// at index 1 and any other value the one at index 3; null means there is none.
const char16_t* FindSeparator(const char16_t* text, uint32_t units, uint32_t last) {
  if (text == nullptr) return nullptr;
  const char16_t* found = nullptr;
  for (uint32_t i = 0; i < units; ++i) {
    if (text[i] == u'\\' || text[i] == u'/') {
      found = text + i;
      if (last == 0) break;
    }
  }
  return found;
}

// Folds ASCII letters alone, so other letters must match exactly, and no unit but 0 becomes 0.
char16_t FoldUnit(char16_t c, bool fold) {
  return (fold && c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Both texts must end in a zero unit. A shorter text differs at its terminator, so the loop stops
// there and reads past neither end.
tResult CompareText(const void* a, const void* b, int32_t codePage, uint32_t flags) {
  if (fault::Hit(FaultPlan::FUNCTIONS)) return fault::Failure();
  if (a == nullptr || b == nullptr) return LGV_E_INVALID_ARG;
  bool fold = (flags & COMPARE_IGNORE_CASE) != 0;
  if (codePage == CP_UTF16) {
    const auto* x = static_cast<const char16_t*>(a);
    const auto* y = static_cast<const char16_t*>(b);
    for (;; ++x, ++y) {
      if (FoldUnit(*x, fold) != FoldUnit(*y, fold)) return LGV_E_NOT_MATCHED;
      if (*x == 0) return LGV_OK;
    }
  }
  if (text::IsUtf8Page(codePage)) {
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
      if (FoldUnit(*x, fold) != FoldUnit(*y, fold)) return LGV_E_NOT_MATCHED;
      if (*x == 0) return LGV_OK;
    }
  }
  return LGV_E_NOT_SUPPORTED;
}

}  // namespace

// Each static_cast makes the compiler check the function against its published type before
// reinterpret_cast erases it. An unknown pair of numbers gives null.
void* FindImport(uint32_t component, uint32_t function) {
  switch (component) {
    case COMPONENT_SYSTEM:
      switch (function) {
        case FN_ATOMIC_INCREMENT: return reinterpret_cast<void*>(static_cast<tAtomicFn>(&AtomicIncrement));
        case FN_ATOMIC_DECREMENT: return reinterpret_cast<void*>(static_cast<tAtomicFn>(&AtomicDecrement));
        case FN_CREATE_FOLDER: return reinterpret_cast<void*>(static_cast<tCreateFolderFn>(&CreateFolder));
      }
      break;
    case COMPONENT_TRACE:
      if (function == FN_TRACE) return reinterpret_cast<void*>(static_cast<tTraceFn>(&Trace));
      // Plug-ins only read the word; the table's entries are untyped.
      if (function == FN_TRACE_LEVEL)
        return const_cast<std::atomic<uint32_t>*>(static_cast<tTraceLevelWord>(MaxTraceLevelWord()));
      break;
    case COMPONENT_TEXT:
      switch (function) {
        case FN_CONVERT_TEXT: return reinterpret_cast<void*>(static_cast<tConvertTextFn>(&ConvertText));
        case FN_FIND_SEPARATOR: return reinterpret_cast<void*>(static_cast<tFindSeparatorFn>(&FindSeparator));
        case FN_COMPARE_TEXT: return reinterpret_cast<void*>(static_cast<tCompareTextFn>(&CompareText));
      }
      break;
  }
  return nullptr;
}

}  // namespace tessel::host
