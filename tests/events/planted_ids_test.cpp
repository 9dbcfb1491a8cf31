// What at the top of a database folder is no segment: the rule the engine's
// open and the inspection's listing share.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "events/planted_ids.h"

namespace lgvtest {
namespace {

// What one id of a folder holds.
enum Holds { kEventsOnly, kWhole, kDictionaryOnly, kWholeEventsSetAside };

struct Case {
  const char* what;
  std::map<uint32_t, Holds> folder;
  size_t noSegments;  // ids at the top that are no segments
};

TEST(PlantedIdsTest, OnlyWhatNoWriterLeavesAtTheTopIsNoSegment) {
  const Case cases[] = {
      {"an empty folder", {}, 0},
      {"the first segment while it is made", {{1, kEventsOnly}}, 0},
      {"an unbroken run", {{1, kWhole}, {2, kWhole}, {3, kWhole}}, 0},
      {"the newest cut short while rotation made it", {{1, kWhole}, {2, kWhole}, {3, kEventsOnly}}, 0},
      {"gaps below a whole newest segment", {{1, kWhole}, {4, kWhole}, {9, kWhole}}, 0},
      {"a set-aside events.dat without its stand-in above the newest", {{1, kWhole}, {2, kWholeEventsSetAside}}, 1},
      {"the newest of a folder whose older files are gone", {{7, kEventsOnly}}, 0},
      {"no live events.dat anywhere", {{3, kDictionaryOnly}, {4, kDictionaryOnly}}, 0},
      {"dictionary files above the newest", {{1, kWhole}, {2, kWhole}, {3, kDictionaryOnly}}, 1},
      {"a look-alike events.dat far above", {{1, kWhole}, {2, kWhole}, {0xFFFFFF, kEventsOnly}}, 1},
      {"a run of look-alikes", {{1, kWhole}, {2, kWhole}, {0xFFFFFE, kEventsOnly}, {0xFFFFFF, kEventsOnly}}, 2},
      {"two islands of look-alikes", {{1, kWhole}, {2, kWhole}, {4, kEventsOnly}, {9, kEventsOnly}}, 2},
      {"a look-alike above a dictionary file of its own",
       {{1, kWhole}, {0xFFFFFE, kDictionaryOnly}, {0xFFFFFF, kEventsOnly}},
       2},
      {"look-alikes above a far whole segment",
       {{1, kWhole}, {40, kWhole}, {90, kEventsOnly}, {91, kDictionaryOnly}},
       2},
      // A copy of a whole segment cannot be told from one.
      {"a whole look-alike", {{1, kWhole}, {0xFFFFFF, kWhole}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> ids;
    for (const auto& [id, holds] : c.folder) ids.push_back(id);
    auto liveEvents = [&](uint32_t id) {
      const Holds h = c.folder.at(id);
      return h == kEventsOnly || h == kWhole;
    };
    auto whole = [&](uint32_t id) {
      const Holds h = c.folder.at(id);
      return h == kWhole || h == kWholeEventsSetAside;
    };
    EXPECT_EQ(lgv::planted_ids::NoSegmentsAtTop(ids, liveEvents, whole), c.noSegments);
  }
}

}  // namespace
}  // namespace lgvtest
