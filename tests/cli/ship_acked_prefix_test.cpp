// The shipper's acknowledged prefix: how far its cursor may go while later
// messages are still in flight. Answers out of order must not move it past
// a message not stored; a refused one must hold it for good.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ship/acked_prefix.h"

namespace {

TEST(ShipAckedPrefix, NeverPassesAMessageNotStored) {
  struct Case {
    const char* what;
    std::vector<uint64_t> stored;   // the answers, in the order they came
    std::vector<uint64_t> through;  // through() after each
  };
  const Case cases[] = {
      {"in order", {1, 2, 3}, {1, 2, 3}},
      {"one early: held until the one before it", {2, 1, 3}, {0, 2, 3}},
      {"several early, filled from the front", {3, 4, 2, 1}, {0, 0, 0, 4}},
      {"a gap filled in the middle, then past a later gap", {1, 3, 5, 2, 4}, {1, 1, 1, 3, 5}},
      {"message 2 refused: nothing after it counts", {1, 3, 4, 5}, {1, 1, 1, 1}},
      {"an answer told twice changes nothing", {1, 1, 3, 3, 2}, {1, 1, 1, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.stored.size(), c.through.size());
    lgvcli::AckedPrefix p;
    EXPECT_EQ(p.through(), 0u);
    std::vector<uint64_t> got;
    for (uint64_t n : c.stored) {
      p.Stored(n);
      got.push_back(p.through());
    }
    EXPECT_EQ(got, c.through);
  }
}

}  // namespace
