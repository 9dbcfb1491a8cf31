// The table of kept full names on its own: whatever it holds is the name
// stored under that id, while it grows and after it drops everything at its
// limits; ids it was never given are never found.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dictionary/full_name_cache.h"

namespace lgvtest {
namespace {

using lgv::cFullNameCache;

// Ids of one dictionary (its id in the high word), record numbers spread
// so that many share a home slot's neighbourhood.
uint64_t IdOf(uint32_t i) { return (uint64_t(0x2A) << 32) | (uint64_t(i) * 7919u + 1u); }

// A name of 0 to 300 units that differs from every other's.
std::u16string NameOf(uint32_t i) {
  std::u16string name(i % 301, u'a');
  for (size_t k = 0; k < name.size(); ++k) name[k] = char16_t(u'a' + (i + k) % 26);
  if (!name.empty()) name[0] = char16_t(0x100 + i % 0xD000);
  return name;
}

std::u16string Found(const cFullNameCache& cache, uint64_t id, bool* found) {
  const char16_t* units = nullptr;
  uint32_t count = 0;
  *found = cache.Find(id, &units, &count);
  return *found ? std::u16string(units, count) : std::u16string();
}

void StoreName(cFullNameCache* cache, uint32_t i) {
  const std::u16string name = NameOf(i);
  cache->Store(IdOf(i), name.data(), uint32_t(name.size()));
}

// Below its limits (12,000 names, about 1.8 million units) the table keeps
// every name through each doubling of slots and units.
TEST(FullNameCacheTest, KeepsEveryNameWhileItGrows) {
  cFullNameCache cache;
  constexpr uint32_t kNames = 12000;
  for (uint32_t i = 0; i < kNames; ++i) {
    StoreName(&cache, i);
    if (i % 997 != 0) continue;
    for (uint32_t j = 0; j <= i; j += 31) {  // what was there before each growth is still there
      bool found = false;
      ASSERT_EQ(Found(cache, IdOf(j), &found), NameOf(j)) << j << " after " << i;
      ASSERT_TRUE(found) << j;
    }
  }
  for (uint32_t i = 0; i < kNames; ++i) {
    bool found = false;
    ASSERT_EQ(Found(cache, IdOf(i), &found), NameOf(i)) << i;
    ASSERT_TRUE(found) << i;
  }
  for (uint32_t i = kNames; i < kNames + 2000; ++i) {
    bool found = true;
    (void)Found(cache, IdOf(i), &found);
    EXPECT_FALSE(found) << i;
  }
}

// Past its limits the table drops everything and fills again: what it
// finds is still exactly what was stored under that id, and the name stored
// last is always there.
TEST(FullNameCacheTest, PastItsLimitsWhatItFindsIsStillRight) {
  cFullNameCache cache;
  constexpr uint32_t kNames = 90000;  // past both the slots' and the units' limits
  uint32_t foundAtEnd = 0;
  for (uint32_t i = 0; i < kNames; ++i) {
    StoreName(&cache, i);
    bool found = false;
    ASSERT_EQ(Found(cache, IdOf(i), &found), NameOf(i)) << i;
    ASSERT_TRUE(found) << i;
  }
  for (uint32_t i = 0; i < kNames; ++i) {
    bool found = false;
    const std::u16string name = Found(cache, IdOf(i), &found);
    if (!found) continue;
    ASSERT_EQ(name, NameOf(i)) << i;
    ++foundAtEnd;
  }
  EXPECT_GT(foundAtEnd, 0u);
  EXPECT_LT(foundAtEnd, kNames);
}

// What is not kept: id 0, a name longer than an entry holds; an id stored
// twice keeps its first name (a kept name never changes); Clear empties.
TEST(FullNameCacheTest, WhatIsNotKept) {
  cFullNameCache cache;
  const std::u16string longName(cFullNameCache::MAX_UNITS + 1, u'x');
  const std::u16string longest(cFullNameCache::MAX_UNITS, u'y');
  cache.Store(0, u"zero", 4);
  cache.Store(IdOf(1), longName.data(), uint32_t(longName.size()));
  cache.Store(IdOf(2), longest.data(), uint32_t(longest.size()));
  cache.Store(IdOf(3), u"first", 5);
  cache.Store(IdOf(3), u"second", 6);
  cache.Store(IdOf(4), nullptr, 0);
  struct Case {
    uint64_t id;
    bool found;
    std::u16string name;
  } cases[] = {{0, false, u""},
               {IdOf(1), false, u""},
               {IdOf(2), true, longest},
               {IdOf(3), true, u"first"},
               {IdOf(4), true, u""}};
  for (const Case& c : cases) {
    bool found = !c.found;
    EXPECT_EQ(Found(cache, c.id, &found), c.name) << c.id;
    EXPECT_EQ(found, c.found) << c.id;
  }
  cache.Clear();
  bool found = true;
  (void)Found(cache, IdOf(3), &found);
  EXPECT_FALSE(found);
}

}  // namespace
}  // namespace lgvtest
