#include "dictionary/name_hash.h"

#include <cstring>

#include "dictionary/little_endian.h"
#include "dictionary/md5.h"
#include "dictionary/md5_lanes.h"
#include "dictionary/object_types.h"

namespace lgv {

namespace {

constexpr uint32_t CHUNK = 128;  // units folded per UpperCase call

inline bool NeedsFold(char16_t u) { return (u >= 0x61 && u <= 0x7A) || u >= 0x80; }

// The 64-bit hash of a digest: words w0^w2 low, w1^w3 high.
uint64_t FoldDigest(const uint8_t digest[16]) {
  const uint32_t low = le::Load32(digest) ^ le::Load32(digest + 8);
  const uint32_t high = le::Load32(digest + 4) ^ le::Load32(digest + 12);
  return (uint64_t(high) << 32) | low;
}

}  // namespace

uint64_t ComputeNameHash(cLogvaneHelper* helper, uint32_t type, uint64_t parentHash, uint32_t flags, const void* name,
                         uint32_t length) {
  if (name == nullptr || length == 0) return 0;
  cMd5 md5;
  uint8_t head[12];
  le::Store32(head, type);
  uint32_t headLength = 4;
  if (parentHash != 0) {
    le::Store64(head + 4, parentHash);
    headLength = 12;
  }
  md5.Update(head, headLength);

  const auto* bytes = static_cast<const uint8_t*>(name);
  if (!(flags & objtype::FOLD_CASE)) {
    md5.Update(bytes, length);
  } else {
    uint32_t units = length / 2;
    char16_t original[CHUNK];
    char16_t folded[CHUNK];
    uint8_t out[2 * CHUNK];
    for (uint32_t done = 0; done < units;) {
      uint32_t n = units - done < CHUNK ? units - done : CHUNK;
      bool any = false;
      for (uint32_t i = 0; i < n; ++i) {
        original[i] = static_cast<char16_t>(le::Load16(bytes + 2 * (done + i)));
        folded[i] = original[i];
        any = any || NeedsFold(original[i]);
      }
      // UpperCase maps unit by unit, so one call over the chunk equals one
      // call per unit; only the units in the folded ranges take its result.
      if (any) {
        if (helper != nullptr) {
          helper->UpperCase(folded, n);
        } else {
          for (uint32_t i = 0; i < n; ++i)
            if (folded[i] >= 0x61 && folded[i] <= 0x7A) folded[i] = static_cast<char16_t>(folded[i] - 0x20);
        }
      }
      for (uint32_t i = 0; i < n; ++i) le::Store16(out + 2 * i, NeedsFold(original[i]) ? folded[i] : original[i]);
      md5.Update(out, 2 * n);
      done += n;
    }
    if (length & 1) md5.Update(bytes + length - 1, 1);
  }

  uint8_t digest[16];
  md5.Final(digest);
  return FoldDigest(digest);
}

void ComputeNameHashes(const cNameToHash names[], uint32_t count, uint64_t hashes[]) {
  // The bytes ComputeNameHash feeds, in one buffer per lane: type, the
  // parent hash when not 0, the name.
  uint8_t messages[MD5_LANES][MD5_ONE_BLOCK_BYTES];
  const uint8_t* starts[MD5_LANES];
  uint32_t lengths[MD5_LANES];
  uint32_t lane[MD5_LANES];  // the lane of names[i], or MD5_LANES: hashed alone
  uint32_t lanes = 0;
  for (uint32_t i = 0; i < count && i < MD5_LANES; ++i) {
    const cNameToHash& n = names[i];
    const uint32_t head = n.parentHash != 0 ? 12 : 4;
    lane[i] = MD5_LANES;
    if (n.name == nullptr || n.length == 0) {
      hashes[i] = 0;
      continue;
    }
    if (n.length > MD5_ONE_BLOCK_BYTES - head) {
      hashes[i] = ComputeNameHash(nullptr, n.type, n.parentHash, 0, n.name, n.length);
      continue;
    }
    uint8_t* m = messages[lanes];
    le::Store32(m, n.type);
    if (n.parentHash != 0) le::Store64(m + 4, n.parentHash);
    std::memcpy(m + head, n.name, n.length);
    starts[lanes] = m;
    lengths[lanes] = head + n.length;
    lane[i] = lanes++;
  }
  uint8_t digests[MD5_LANES][16];
  if (lanes > 0) Md5OneBlockLanes(starts, lengths, lanes, digests);
  for (uint32_t i = 0; i < count && i < MD5_LANES; ++i) {
    if (lane[i] < MD5_LANES) hashes[i] = FoldDigest(digests[lane[i]]);
  }
}

}  // namespace lgv
