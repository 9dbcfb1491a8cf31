/*
 * Damages one file on disk in a way fixed by a mutation and a seed, and returns text saying what
 * was done. DamageFile loads the whole file, edits the bytes in memory with draws from one
 * SeededRandom and stores the result; deletion skips the load. Failures come back as text
 * beginning with "error:", a prefix callers test for, and those found before the store leave the
 * file as it was. The name table serves both lookups, so a printed mutation name can be parsed
 * back.
 */
#include "damage/file_damage.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace lgvdamage {
namespace {

namespace fs = std::filesystem;

struct NamedMutation {
  Mutation m;
  std::string_view name;
};
constexpr NamedMutation kNames[] = {
    {Mutation::kBitFlips, "bit-flips"},       {Mutation::kHeaderBit, "header-bit"},
    {Mutation::kHeaderField, "header-field"}, {Mutation::kOverwrite, "overwrite"},
    {Mutation::kTruncate, "truncate"},        {Mutation::kAppendJunk, "append-junk"},
    {Mutation::kZeroLength, "zero-length"},   {Mutation::kDelete, "delete"},
    {Mutation::kHeaderOnly, "header-only"},   {Mutation::kTornTailHeader, "torn-tail-header"},
};

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  // The size test comes first because s.size() - n would wrap around for a shorter string.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The descriptions are built with snprintf: they name offsets and sizes.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, args...);
  return buf;
}

bool Load(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool Store(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

}  // namespace

std::string_view MutationName(Mutation m) {
  for (const auto& n : kNames) {
    if (n.m == m) return n.name;
  }
  return "?";
}

bool MutationByName(std::string_view name, Mutation* out) {
  for (const auto& n : kNames) {
    if (n.name == name) {
      *out = n.m;
      return true;
    }
  }
  return false;
}

// SplitMix64: the state moves by a fixed odd step and the shifts and multiplications scramble a
// copy, so a seed always yields the same sequence.
uint64_t SeededRandom::Next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Matching by ending lets 00000007_objid.dat and g_objid.dat share a size; 0 marks an unknown
// name, which kHeaderOnly reports as an error.
size_t HeaderBytesOfKind(const std::string& name) {
  if (EndsWith(name, "segments.dat") || EndsWith(name, "events.dat") || EndsWith(name, "objid.dat")) return 12;
  if (EndsWith(name, "objbt.dat")) return 16;
  if (EndsWith(name, "objdt.dat")) return 4;
  return 0;
}

bool MutationAppliesTo(Mutation m, const std::string& kind) {
  if (m != Mutation::kTornTailHeader) return true;
  return EndsWith(kind, "events.dat") || EndsWith(kind, "objid.dat");
}

// kTornTailHeader: 1 to record size - 1 bytes appended (the record size the
// header gives, 29 when it gives none that fits), then the magic or the
// header size set to another value.
std::string TearTailAndDamageHeader(std::string* bytes, SeededRandom* rnd) {
  if (bytes->size() < 12) return "error: no whole header";
  uint32_t recordSize = 0;
  // Little-endian field at offset 8: bytes 1D 00 00 00 give 29. The uint8_t cast stops a byte of
  // 0x80 or more from being sign-extended.
  for (int k = 0; k < 4; ++k) recordSize |= uint32_t(uint8_t((*bytes)[8 + size_t(k)])) << (8 * k);
  // The lower bound keeps recordSize - 1 at 1 or more for the draw below; the upper one limits the
  // tail to 4095 bytes.
  if (recordSize < 2 || recordSize > 4096) recordSize = 29;
  const size_t tail = size_t(1 + rnd->Below(recordSize - 1));
  for (size_t k = 0; k < tail; ++k) bytes->push_back(char(uint8_t(rnd->Next())));
  const size_t at = rnd->Below(2) == 0 ? 0 : 4;
  // The first byte is XORed with 1 to 255, never 0, so the field is sure to change; the other
  // three may stay the same.
  for (size_t k = 0; k < 4; ++k) {
    (*bytes)[at + k] = char(uint8_t((*bytes)[at + k]) ^ uint8_t(k == 0 ? 1 + rnd->Below(255) : rnd->Below(256)));
  }
  return Format("appended a partial record of %zu bytes, damaged the field at 0x%zX", tail, at);
}

// The order and number of draws are part of what a seed means: changing them makes a seed printed
// earlier do other damage.
std::string DamageFile(const std::string& path, Mutation m, uint64_t seed) {
  SeededRandom rnd(seed);
  std::string bytes;
  if (m == Mutation::kDelete) {
    std::error_code ec;
    // remove also returns false when there was no such file, so that counts as an error.
    return fs::remove(path, ec) ? "deleted" : "error: cannot delete";
  }
  if (!Load(path, &bytes)) return "error: cannot read";
  const size_t size = bytes.size();
  std::string what;
  switch (m) {
    case Mutation::kBitFlips: {
      if (size == 0) return "error: empty file";
      uint64_t flips = 1 + rnd.Below(8);
      what = "flipped bits";
      for (uint64_t i = 0; i < flips; ++i) {
        // Draws are independent: a bit picked twice is flipped back, yet listed twice.
        size_t at = size_t(rnd.Below(size));
        unsigned bit = unsigned(rnd.Below(8));
        bytes[at] = char(uint8_t(bytes[at]) ^ (1u << bit));
        what += Format(" 0x%zX.%u", at, bit);
      }
      break;
    }
    case Mutation::kHeaderBit: {
      if (size == 0) return "error: empty file";
      size_t at = size_t(rnd.Below(size < 16 ? size : 16));
      unsigned bit = unsigned(rnd.Below(8));
      bytes[at] = char(uint8_t(bytes[at]) ^ (1u << bit));
      what = Format("flipped header bit 0x%zX.%u", at, bit);
      break;
    }
    case Mutation::kHeaderField: {
      if (size < 4) return "error: no header field";
      // Only whole fields count: 12 bytes give offsets 0, 4 and 8, and so do 14.
      size_t fields = (size < 16 ? size : 16) / 4;
      size_t at = size_t(rnd.Below(fields)) * 4;
      uint32_t value;
      switch (rnd.Below(4)) {
        case 0: value = 0; break;
        case 1: value = 0xFFFFFFFFu; break;
        case 2: value = uint32_t(rnd.Next()) & 0xFFFF; break;
        default: value = uint32_t(rnd.Next()); break;
      }
      for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = char(uint8_t(value >> (8 * k)));
      what = Format("header field at 0x%zX = 0x%X", at, value);
      break;
    }
    case Mutation::kOverwrite: {
      if (size == 0) return "error: empty file";
      size_t at = size_t(rnd.Below(size));
      size_t n = size_t(1 + rnd.Below(64));
      // Stops at the end of the file so its size stays the same: with size 100 and at 90, a draw
      // of 64 becomes 10.
      if (n > size - at) n = size - at;
      for (size_t k = 0; k < n; ++k) bytes[at + k] = char(uint8_t(rnd.Next()));
      what = Format("overwrote %zu bytes at 0x%zX", n, at);
      break;
    }
    case Mutation::kTruncate: {
      if (size < 2) return "error: too short to truncate";
      // Leaves 1 to size - 1 bytes, so a 10-byte file keeps 1 to 9: neither emptied nor whole.
      size_t to = size_t(1 + rnd.Below(size - 1));
      bytes.resize(to);
      what = Format("truncated %zu -> %zu", size, to);
      break;
    }
    case Mutation::kAppendJunk: {
      size_t n = size_t(1 + rnd.Below(200));
      for (size_t k = 0; k < n; ++k) bytes.push_back(char(uint8_t(rnd.Next())));
      what = Format("appended %zu bytes", n);
      break;
    }
    case Mutation::kZeroLength:
      bytes.clear();
      what = Format("cut to 0 bytes (was %zu)", size);
      break;
    case Mutation::kDelete: break;
    case Mutation::kHeaderOnly: {
      const size_t header = HeaderBytesOfKind(fs::path(path).filename().string());
      if (header == 0 || size < header) return "error: no whole header";
      // Every byte of the header differs from what it was: nothing of it is
      // left to vouch for the file.
      for (size_t k = 0; k < header; ++k) bytes[k] = char(uint8_t(bytes[k]) ^ uint8_t(1 + rnd.Below(255)));
      what = Format("header of %zu bytes overwritten", header);
      break;
    }
    case Mutation::kTornTailHeader:
      what = TearTailAndDamageHeader(&bytes, &rnd);
      // Returning here skips the store, so the file keeps its bytes.
      if (what.rfind("error:", 0) == 0) return what;
      break;
  }
  if (!Store(path, bytes)) return "error: cannot write";
  return what;
}

std::string SetField(const std::string& path, size_t offset, uint32_t value) {
  std::string bytes;
  if (!Load(path, &bytes)) return "error: cannot read";
  // Offset 8 needs 12 bytes; a shorter file is refused rather than extended.
  if (bytes.size() < offset + 4) return "error: no such field";
  for (size_t k = 0; k < 4; ++k) bytes[offset + k] = char(uint8_t(value >> (8 * k)));
  if (!Store(path, bytes)) return "error: cannot write";
  return Format("field at 0x%zX = 0x%X", offset, value);
}

}  // namespace lgvdamage
