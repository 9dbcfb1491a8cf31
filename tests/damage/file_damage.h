// Seeded damage to one file: the mutations of the damage sweep. The same
// mutation and seed always do the same thing to the same bytes, so a trial
// that found a loss can be replayed from its printed seed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lgvdamage {

enum class Mutation {
  kBitFlips,     // 1..8 bits flipped anywhere in the file
  kHeaderBit,    // one bit flipped in the first 16 bytes
  kHeaderField,  // one 32-bit field of the first 16 bytes set to 0, all ones, or a random value
  kOverwrite,    // a run of 1..64 bytes overwritten with random bytes
  kTruncate,     // cut to a random shorter length (at least 1 byte)
  kAppendJunk,   // 1..200 random bytes appended
  kZeroLength,   // cut to 0 bytes
  kDelete,       // removed
  kHeaderOnly,   // the whole header of the file's kind (HeaderBytesOfKind) overwritten with random bytes
  // Record files only: a partial last record appended (an append cut short)
  // and the magic or the header size set to another value.
  kTornTailHeader,
};

inline constexpr Mutation kAllMutations[] = {
    Mutation::kBitFlips,   Mutation::kHeaderBit,      Mutation::kHeaderField, Mutation::kOverwrite,
    Mutation::kTruncate,   Mutation::kAppendJunk,     Mutation::kZeroLength,  Mutation::kDelete,
    Mutation::kHeaderOnly, Mutation::kTornTailHeader,
};

// True for a mutation that leaves every item behind the header as it was
// (a partial record past the last one holds none): after it every item of
// the damaged file too must read back.
inline bool TouchesHeaderOnly(Mutation m) { return m == Mutation::kHeaderOnly || m == Mutation::kTornTailHeader; }

// False for a mutation that has no meaning for files of kind (a live name's
// kind, e.g. "objid.dat", "g_objid.dat"): a torn tail for files that are no
// record files.
bool MutationAppliesTo(Mutation m, const std::string& kind);

// The bytes of the header of the file named name (a report folder's file,
// live name): 12 for segments.dat and the record files (events.dat,
// objid.dat), 16 for an index (objbt.dat), 4 for a data file's magic
// (objdt.dat); 0 for any other name.
size_t HeaderBytesOfKind(const std::string& name);

std::string_view MutationName(Mutation m);
// The mutation of that name; false when there is none.
bool MutationByName(std::string_view name, Mutation* out);

// A small deterministic generator (splitmix64): the same on every library,
// unlike the standard distributions.
class SeededRandom {
 public:
  explicit SeededRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  // Uniform enough in [0, n); n > 0.
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

// Applies m to the file at path with the given seed. Returns a line saying
// what was done ("flipped bits 0x3A.2 0x91.7", "truncated 4120 -> 77"), or
// starts with "error:" when the file could not be changed.
std::string DamageFile(const std::string& path, Mutation m, uint64_t seed);

// Sets the little-endian 32-bit field at offset of the file to value.
std::string SetField(const std::string& path, size_t offset, uint32_t value);

}  // namespace lgvdamage
