// Name hashes, type flags and the root recognisers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dictionary/name_hash.h"
#include "dictionary/name_roots.h"
#include "dictionary/object_types.h"
#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

using namespace lgv;

class NameHashTest : public DictionaryFixture {};

// Lengths go to ComputeNameHash in bytes, so "C:" is passed as 4.
uint64_t Hash(cLogvaneHelper* h, uint32_t type, uint64_t parent, uint32_t flags, const std::u16string& name) {
  return ComputeNameHash(h, type, parent, flags, name.data(), uint32_t(2 * name.size()));
}

// Hashed side by side, each name gets the hash it gets alone: the known
// values, names just short of and past one MD5 block (with and without a
// parent hash), an empty name, and fewer names than lanes.
TEST_F(NameHashTest, HashesSideBySideAreTheHashesAlone) {
  std::vector<std::u16string> names = {u"C:", u"DIR", u"FILE.TXT", u""};
  // With its padding bit and 8-byte length, a single 64-byte MD5 block holds at most 55 message
  // bytes. The names of 19 to 27 units take 38 to 54 bytes, close enough to that limit for
  // whatever is hashed with them to matter; 40 units, 80 bytes, exceed it on their own.
  for (size_t units : {19u, 20u, 21u, 22u, 23u, 25u, 26u, 27u, 40u}) names.push_back(std::u16string(units, u'a'));
  std::vector<cNameToHash> all;
  // The entries keep raw pointers into the strings of names, so names must be complete before this
  // loop: growing the vector could move short strings and leave the pointers dangling.
  for (size_t i = 0; i < names.size(); ++i) {
    for (uint64_t parent : {0ull, 0xF6421B83E11B14FBull}) {
      all.push_back({uint32_t(1 + i % 3), parent, reinterpret_cast<const uint8_t*>(names[i].data()),
                     uint32_t(2 * names[i].size())});
    }
  }
  all.push_back({1, 0x3EB17711082D599Bull, reinterpret_cast<const uint8_t*>(u"odd"), 5});  // a trailing half unit
  for (size_t first = 0; first < all.size(); first += 3) {
    // The 13 names with two parents each, plus the odd one, make 27 entries. Batches start at 0,
    // 3, 6 and so on and hold 8 or 5 names by turns, the last only 3. They overlap, so entry 3 is
    // hashed fourth in one batch and first in the next.
    const uint32_t count = uint32_t(std::min<size_t>(all.size() - first, first % 2 == 0 ? 8 : 5));
    uint64_t hashes[8] = {};
    ComputeNameHashes(all.data() + first, count, hashes);
    for (uint32_t i = 0; i < count; ++i) {
      const cNameToHash& n = all[first + i];
      // Flags of 0 leave the case alone, so the lower-case names must match as they stand and no
      // helper is needed.
      EXPECT_EQ(hashes[i], ComputeNameHash(nullptr, n.type, n.parentHash, 0, n.name, n.length))
          << "name " << first + i << " of " << n.length << " bytes";
    }
  }
  // The name is given in upper case because an entry has no flags to ask for folding; the result
  // must equal that of the folded "file.txt" in KnownValuesAndFolding.
  const cNameToHash known = {1, 0x3EB17711082D599Bull, reinterpret_cast<const uint8_t*>(u"FILE.TXT"), 16};
  uint64_t hash = 0;
  ComputeNameHashes(&known, 1, &hash);
  EXPECT_EQ(hash, 0x83597650F9AB8DCCull);
}

TEST_F(NameHashTest, KnownValuesAndFolding) {
  // The values form a chain: the hash of "C:" is the parent hash for "dir", whose hash is in turn
  // the parent for "file.txt". 0x100 asks for folding.
  EXPECT_EQ(Hash(helper_.get(), 20, 0, 0x100, u"C:"), 0xF6421B83E11B14FBull);
  EXPECT_EQ(Hash(helper_.get(), 20, 0, 0x100, u"c:"), 0xF6421B83E11B14FBull);
  EXPECT_EQ(Hash(helper_.get(), 2, 0xF6421B83E11B14FBull, 0x100, u"dir"), 0x3EB17711082D599Bull);
  EXPECT_EQ(Hash(helper_.get(), 1, 0x3EB17711082D599Bull, 0x100, u"file.txt"), 0x83597650F9AB8DCCull);
  // Without FoldCase the case is hashed; non-ASCII letters fold too.
  EXPECT_NE(Hash(helper_.get(), 20, 0, 0, u"c:"), Hash(helper_.get(), 20, 0, 0, u"C:"));
  EXPECT_EQ(Hash(helper_.get(), 2, 0, 0x100, u"\u00e4x"), Hash(helper_.get(), 2, 0, 0x100, u"\u00c4X"));
  // The parent hash and the type are part of the hash.
  EXPECT_NE(Hash(helper_.get(), 2, 1, 0x100, u"dir"), Hash(helper_.get(), 2, 0, 0x100, u"dir"));
  EXPECT_NE(Hash(helper_.get(), 3, 0, 0x100, u"dir"), Hash(helper_.get(), 2, 0, 0x100, u"dir"));
  // No name, no hash.
  EXPECT_EQ(ComputeNameHash(helper_.get(), 1, 0, 0x100, nullptr, 4), 0u);
  // A null pointer and a zero length both give 0, whatever the other argument holds.
  EXPECT_EQ(ComputeNameHash(helper_.get(), 1, 0, 0x100, u"x", 0), 0u);
}

TEST_F(NameHashTest, OddTrailingByteIsFedUnfolded) {
  // Three bytes are one whole unit and half of another. a and b differ only in the whole unit,
  // which folds, so they agree; b and c differ only in the half, which is hashed raw, so they
  // don't.
  const uint8_t a[] = {'a', 0, 'b'};
  const uint8_t b[] = {'A', 0, 'b'};
  const uint8_t c[] = {'A', 0, 'B'};
  EXPECT_EQ(ComputeNameHash(helper_.get(), 5, 0, 0x100, a, 3), ComputeNameHash(helper_.get(), 5, 0, 0x100, b, 3));
  EXPECT_NE(ComputeNameHash(helper_.get(), 5, 0, 0x100, b, 3), ComputeNameHash(helper_.get(), 5, 0, 0x100, c, 3));
}

// Names longer than one folding chunk hash as their upper-case form does.
TEST_F(NameHashTest, LongNamesFoldAcrossChunks) {
  std::u16string lower(300, u'q'), upper(300, u'Q');
  lower[200] = u'\u00e9';
  upper[200] = u'\u00c9';
  // The upper-case side is hashed without folding, so a mistake in folding can't cancel out by
  // happening on both sides.
  EXPECT_EQ(Hash(helper_.get(), 2, 0, 0x100, lower), Hash(helper_.get(), 2, 0, 0, upper));
}

TEST(ObjectTypes, DefaultsParentTypesAndAdjustment) {
  struct Case {
    uint32_t type, defaults, parent;
  };
  // Types 1 and 2 have parents of type 2, and 3 and 4 parents of type 3; the others listed are
  // their own parent type.
  const Case cases[] = {{1, 0x1B01, 2},  {2, 0x1B01, 2},  {3, 0x301, 3}, {4, 0x101, 3},   {20, 0x1901, 20},
                        {21, 0x101, 21}, {22, 0x101, 22}, {24, 0, 24},   {27, 0x101, 27}, {32, 0x101, 32},
                        {5, 0, 5},       {0, 0, 0},       {255, 0, 255}};
  for (const Case& c : cases) {
    EXPECT_EQ(objtype::DefaultFlags(c.type), c.defaults) << c.type;
    EXPECT_EQ(objtype::ParentType(c.type), c.parent) << c.type;
    EXPECT_EQ(objtype::EffectiveFlags(c.type, 0), c.defaults) << c.type;
  }
  // The high half of the adjustment clears flags and the low half sets them: 0x10000000 names
  // 0x1000 in its high half, so 0x1B01 becomes 0x0B01.
  EXPECT_EQ(objtype::EffectiveFlags(1, 0x10000000), 0x0B01u);  // clears 0x1000
  EXPECT_EQ(objtype::EffectiveFlags(5, 0x00000600), 0x600u);   // sets SplitPath
  EXPECT_EQ(objtype::EffectiveFlags(1, 0x00010002), 0x1B02u);  // sets 0x2, clears 0x1
}

std::u16string Volume(char16_t second = u'\\', const std::u16string& word = u"Volume") {
  std::u16string v = u"\\";
  v += second;
  v += u"?\\" + word + u"{01234567-89ab-cdef-0123-456789abcdef}\\";
  return v;
}

TEST(NameRoots, Recognisers) {
  struct Case {
    std::u16string name;
    uint32_t hive, volume, unc;
    bool longPath;
  };
  // Read low unit first, the pair is the 32-bit value 0x80000002, accepted as a hive root of 2
  // units; 0x80000007 is not.
  std::u16string handle = {char16_t(0x0002), char16_t(0x8000)};
  std::u16string badHandle = {char16_t(0x0007), char16_t(0x8000)};
  // The numbers are root lengths in units, 0 where the recogniser finds none. Hive names match by
  // exact case and need no separator after them, so "HKCRx" still gives 4, while the word Volume
  // matches in either case. The kinds can overlap: a \\?\Volume name is also a UNC root of 3
  // units, its "server" being the question mark.
  const Case cases[] = {
      {u"HKLM\\Software", 4, 0, 0, false},
      {u"HKCRx", 4, 0, 0, false},
      {u"HKCU", 4, 0, 0, false},
      {u"HKlm\\x", 0, 0, 0, false},
      {u"HKEY_LOCAL_MACHINE\\x", 18, 0, 0, false},
      {u"HKEY_USERS", 10, 0, 0, false},
      {u"HKEY_DYN_DATA", 13, 0, 0, false},
      {u"HKEY_CURRENT_CONFIGx", 19, 0, 0, false},
      {u"HKEY_local_machine", 0, 0, 0, false},
      {u"HKEY_USER", 0, 0, 0, false},
      {handle, 2, 0, 0, false},
      {badHandle, 0, 0, 0, false},
      {u"HK", 0, 0, 0, false},
      {Volume() + u"dir", 0, 49, 3, true},
      {Volume(u'?'), 0, 49, 0, true},
      {Volume(u'\\', u"vOLUME"), 0, 49, 3, true},
      {Volume(u'\\', u"Volumx"), 0, 0, 3, true},
      {Volume().substr(0, 48), 0, 0, 3, true},
      {u"\\\\srv\\share", 0, 0, 5, false},
      {u"\\\\srv/share", 0, 0, 5, false},
      {u"\\\\srv", 0, 0, 5, false},
      {u"UNC\\srv\\share", 0, 0, 7, false},
      {u"UNC/srv", 0, 0, 0, false},
      {u"unc\\srv", 0, 0, 0, false},
      {u"\\\\", 0, 0, 0, false},
      {u"\\\\?\\C:\\dir", 0, 0, 3, true},
      {u"\\??\\C:", 0, 0, 0, true},
      {u"C:\\dir", 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    // The recognisers count units, not bytes as the hash functions do.
    uint32_t n = uint32_t(c.name.size());
    EXPECT_EQ(HiveRootLength(c.name.data(), n), c.hive) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(VolumeRootLength(c.name.data(), n), c.volume) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(UncRootLength(c.name.data(), n), c.unc) << std::string(c.name.begin(), c.name.end());
    EXPECT_EQ(HasLongPathPrefix(c.name.data(), n), c.longPath) << std::string(c.name.begin(), c.name.end());
  }
  // A root ends at a 0 unit inside the counted units.
  const char16_t embedded[] = {u'\\', u'\\', u's', 0, u'x'};
  EXPECT_EQ(UncRootLength(embedded, 5), 3u);
}

}  // namespace
}  // namespace lgvtest
