// cTraceName: a caller's object name as a zero-terminated UTF-16 text that a
// trace line may print with %S.
//
// A name given with a byte length need not be terminated, and a name of
// 8-bit units (length -1) is no UTF-16 text at all: printing either as it
// stands would read past the caller's name. The copy holds at most the
// name's own units: length / 2 units for a byte length, the bytes up to the
// first zero widened one to one for -1, the name itself for -2 (terminated
// by the caller's contract). Any other length, or no name, prints empty.
#pragma once

#include <cstdint>

#include "storage/host_string.h"

namespace lgv {

class cTraceName {
 public:
  // length as FindObject takes it: bytes, -1 or -2. create matters for 0:
  // without create a length of 0 means a terminated UTF-16 name.
  cTraceName(const void* name, int32_t length, bool create);
  cTraceName(const cTraceName&) = delete;
  cTraceName& operator=(const cTraceName&) = delete;

  const char16_t* c_str() const { return text_; }

 private:
  static constexpr uint32_t kInline = 128;
  // Copies units from one of the two sources, truncating to what memory allows.
  void Copy(const char16_t* wide, const uint8_t* narrow, uint32_t units);

  const char16_t* text_ = u"";
  char16_t inline_[kInline + 1];
  HostString heap_;
};

}  // namespace lgv
