#include "service/report_folder.h"

#include "host/host_facade.h"
#include "logvane/constants.h"

namespace lgv {
namespace {

// Reads a string object's whole text (UTF-16) into out.
tResult ReadStringObject(tessel::iObj* object, HostString* out) {
  tessel::iString* face = host::StringFace(object);
  if (face == nullptr) return LGV_E_NO_INTERFACE;
  uint32_t bytes = 0;
  tResult r = face->GetLength(tessel::CP_UTF16, &bytes);
  if (Failed(r)) return r;
  uint32_t units = bytes / 2;
  if (units == 0) {
    out->Clear();
    return LGV_OK;
  }
  r = out->Reserve(units);
  if (Failed(r)) return r;
  uint32_t moved = 0;
  r = face->CopyText(out->chars, (out->capacity + 1) * 2, tessel::CP_UTF16, 0, units, &moved);
  if (Failed(r)) return r;
  // The block holds capacity units plus a zero: with capacity 8, 16 bytes moved put the zero at
  // index 8, its last unit.
  if (moved / 2 > out->capacity) return LGV_E_UNEXPECTED;
  out->length = moved / 2;
  out->chars[out->length] = 0;
  return LGV_OK;
}

}  // namespace

tResult AddSeparator(HostString* path) {
  // An empty path must not become the root folder, and length - 1 below would wrap.
  if (path->empty()) return LGV_OK;
  if (path->chars[path->length - 1] == u'/') return LGV_OK;
  return path->Append(u'/');
}

tResult ExpandText(const char* text, tessel::iObj* owner, tessel::iObj* sender, HostString* out, tResult* handled) {
  tResult r = out->AssignAnsi(text);
  if (Failed(r)) return r;
  tessel::iObj* object = nullptr;
  r = host::NewString(owner, out->c_str(), out->length, 0, &object);
  if (Failed(r)) return r;
  tResult answer =
      sender != nullptr
          ? sender->SendMessage(logvane::EXPAND_MESSAGE_CLASS, logvane::EXPAND_MESSAGE, object, nullptr, 0)
          : object->SendMessage(logvane::EXPAND_MESSAGE_CLASS, logvane::EXPAND_MESSAGE, nullptr, nullptr, 0);
  if (handled != nullptr) *handled = answer;
  r = ReadStringObject(object, out);
  (void)object->Close();
  return r;
}

}  // namespace lgv
