// String object (interface 100): a UTF-16 text with transfers in code page
// 1200 (UTF-16) or -12 (8-bit text, which is UTF-8 here).
#pragma once

#include <string>

#include "tessel/host_object.h"

namespace tessel::host {

class StringObj final : public HostObj, public iString {
 public:
  explicit StringObj(HostContext* ctx) : HostObj(ctx, IID_STRING) {}

  void* QueryFace(uint32_t iid) override;

  // A size of 0xFFFFFFFF means zero-terminated; otherwise the text ends at
  // size bytes or at its first zero character, whichever comes first.
  tResult SetText(const void* buffer, uint32_t size, int32_t codePage, uint32_t flags) override;
  tResult GetLength(int32_t codePage, uint32_t* bytes) override;
  // Too small a buffer gets the first whole characters that fit and
  // LGV_E_BUFFER_TOO_SMALL.
  tResult CopyText(void* buffer, uint32_t size, int32_t codePage, uint32_t first, uint32_t last,
                   uint32_t* moved) override;

  // Host-side access (message handlers, folder creation).
  const std::u16string& text() const { return text_; }
  void set_text(std::u16string t) { text_ = std::move(t); }

 private:
  std::u16string text_;
};

}  // namespace tessel::host
