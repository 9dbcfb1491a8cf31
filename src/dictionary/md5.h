// MD5 message digest (RFC 1321), incremental.
//
// Name hashes are folded from MD5 digests and stored in every dictionary:
// the digest must stay bit-exact RFC 1321.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lgv {

class cMd5 {
 public:
  cMd5();
  void Update(const void* data, size_t length);
  // Pads, appends the bit length and writes the 16-byte digest; the object
  // is spent afterwards.
  void Final(uint8_t digest[16]);

 private:
  void Transform(const uint8_t block[64]);

  uint32_t state_[4];
  uint64_t length_ = 0;  // bytes fed so far
  uint8_t buffer_[64];
  size_t used_ = 0;  // bytes of buffer_ in use
};

}  // namespace lgv
