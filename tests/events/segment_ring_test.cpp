// The ring order of segment ids (events/segment_ring.h): which folder
// shapes are wrapped and where their ring starts, from segments.dat's first
// id or, without one, from birth times; and the ring's steps.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "events/segment_ring.h"

namespace {

namespace ring = lgv::segment_ring;
// The ring's last id: the step after it is 1, so 0 is not an id and can stand for an unknown first
// id.
constexpr uint32_t kTop = 0xFFFFFF;

struct Case {
  const char* name;
  std::vector<uint32_t> ids;          // ascending
  // A nonzero id that is not among ids, such as 5 in the last case, also leaves the decision to
  // the birth times.
  uint32_t firstId;                   // segments.dat's, 0 unknown
  std::map<uint32_t, uint64_t> born;  // live events.dat birth times; absent: no live events.dat
  std::vector<uint32_t> ring;         // the ids in ring order
};

TEST(SegmentRingTest, OrderFollowsTheFirstIdAndTheBirthTimes) {
  // Equal birth times are read differently with and without a first id: {1, kTop}, both born at
  // 20, wraps when the first id is kTop but stays ascending when it is 0. Ids just below the first
  // one join the top run only if born strictly earlier: births 10 and 20 against 30 put kTop - 3
  // and kTop - 2 in front, while 40 against 40 sends kTop - 1 to the end, after 1.
  const Case cases[] = {
      {"ascending, no files at the last id", {1, 2, 3}, 1, {{1, 10}, {2, 20}, {3, 30}}, {1, 2, 3}},
      {"up to the last id, not wrapped", {kTop - 1, kTop}, kTop - 1, {{kTop - 1, 10}, {kTop, 20}}, {kTop - 1, kTop}},
      {"wrapped, by the first id",
       {1, 2, kTop - 1, kTop},
       kTop - 1,
       {{1, 30}, {2, 40}, {kTop - 1, 10}, {kTop, 20}},
       {kTop - 1, kTop, 1, 2}},
      {"wrapped, the first id's birth tied with the low run's", {1, kTop}, kTop, {{1, 20}, {kTop, 20}}, {kTop, 1}},
      {"a drop cut short left ids just below the first",
       {1, 2, kTop - 3, kTop - 2, kTop - 1, kTop},
       kTop - 1,
       {{1, 50}, {2, 60}, {kTop - 3, 10}, {kTop - 2, 20}, {kTop - 1, 30}, {kTop, 40}},
       {kTop - 3, kTop - 2, kTop - 1, kTop, 1, 2}},
      {"a leftover born in the first id's tick is the low run's",
       {1, kTop - 1, kTop},
       kTop,
       {{1, 50}, {kTop - 1, 40}, {kTop, 40}},
       {kTop, 1, kTop - 1}},
      {"the first id at the front: ascending", {1, 2, kTop}, 1, {{1, 10}, {2, 20}, {kTop, 30}}, {1, 2, kTop}},
      {"no header: the birth times",
       {1, 2, kTop - 1, kTop},
       0,
       {{1, 30}, {2, 40}, {kTop - 1, 10}, {kTop, 20}},
       {kTop - 1, kTop, 1, 2}},
      {"no header, a look-alike planted at the last id later",
       {1, 2, kTop},
       0,
       {{1, 10}, {2, 20}, {kTop, 30}},
       {1, 2, kTop}},
      {"no header, ties never wrap", {1, kTop}, 0, {{1, 20}, {kTop, 20}}, {1, kTop}},
      {"no header, no birth times", {1, kTop}, 0, {{1, 0}, {kTop, 0}}, {1, kTop}},
      {"no header, a failed segment starts the top run",
       {1, kTop - 1, kTop},
       0,
       {{1, 30}, {kTop, 20}},
       {kTop - 1, kTop, 1}},
      {"a first id without files: the birth times",
       {1, kTop - 1, kTop},
       5,
       {{1, 30}, {kTop - 1, 10}, {kTop, 20}},
       {kTop - 1, kTop, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = [&](uint32_t id) { return c.born.count(id) != 0; };
    // at() throws for an id without a birth time, so this may be asked only about ids that live()
    // accepts.
    auto born = [&](uint32_t id) { return c.born.at(id); };
    // A copy, because ToRingOrder rearranges the vector in place and the case is const.
    std::vector<uint32_t> ids = c.ids;
    ring::ToRingOrder(&ids, ring::WrapStart(ids, c.firstId, live, born));
    EXPECT_EQ(ids, c.ring);
  }
}

TEST(SegmentRingTest, StepsGoOnFromTheLastIdToOne) {
  EXPECT_EQ(ring::After(1), 2u);
  EXPECT_EQ(ring::After(kTop), 1u);
  EXPECT_EQ(ring::Distance(kTop, 1), 1u);
  // The steps are kTop - 1 to kTop, to 1, to 2; counting 0 as a stop would give 4.
  EXPECT_EQ(ring::Distance(kTop - 1, 2), 3u);
  EXPECT_EQ(ring::Distance(5, 5), 0u);
  EXPECT_EQ(ring::Distance(1, kTop), kTop - 1);
  // From 2 it takes kTop - 2 steps to reach kTop and one more to reach 1.
  EXPECT_EQ(ring::Distance(2, 1), kTop - 1);  // one step back is all the way round
}

}  // namespace
