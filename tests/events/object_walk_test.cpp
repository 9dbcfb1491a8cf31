// The walk over the objects of a database's segment dictionaries.

#include <set>

#include "dictionary/object_dictionary.h"
#include "events/events_fixture.h"

namespace lgvtest {
namespace {

using lgv::cEventDatabase;

class ObjectWalkTest : public EventsFixture {
 protected:
  // Segments 1, 2 and 3, the current one; returns the id of a new object in
  // the given segment's own dictionary.
  void SetUp() override {
    EventsFixture::SetUp();
    db_ = OpenDb(94);
    lgv::StoreLimit(db_, logvane::LIMIT_SEGMENT_EVENTS, 1);
    Append(db_, 3, 0);
    ASSERT_EQ(List(db_).size(), 3u);
  }
  uint64_t AddObject(size_t segment, uint64_t hash) {
    lgv::cLockGuard g(db_->lock);
    lgv::cSegment* s = db_->segments.at(segment).segment;
    EXPECT_EQ(lgv::OpenSegment(s), 0);
    uint64_t id = 0;
    const char name[] = "x";
    EXPECT_EQ(s->ownDictionary->FindOrInsert(hash, 0, 1, 1, name, 1, &id), 0);
    return id;
  }
  std::vector<uint64_t> Walk() {
    std::vector<uint64_t> ids;
    uint64_t id = 0;
    lgv::tResult r = lgv::FirstObjectId(db_, &id);
    while (r == 0 && ids.size() < 10) {
      ids.push_back(id);
      r = lgv::NextObjectId(db_, uint32_t(id), uint32_t(id >> 32), &id);
    }
    EXPECT_EQ(r, logvane::LGV_E_OBJECT_NOT_FOUND);
    return ids;
  }

  cEventDatabase* db_ = nullptr;
};

TEST_F(ObjectWalkTest, WalkVisitsEverySegmentOldestFirst) {
  EXPECT_TRUE(Walk().empty());
  const uint64_t a = AddObject(0, 0x1111);
  const uint64_t b = AddObject(0, 0x2222);
  const uint64_t c = AddObject(2, 0x3333);
  EXPECT_EQ(a >> 32, 1u);
  EXPECT_EQ(c >> 32, 3u);
  std::vector<uint64_t> ids = Walk();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(std::set<uint64_t>(ids.begin(), ids.begin() + 2), (std::set<uint64_t>{a, b}));
  EXPECT_EQ(ids[2], c);
}

TEST_F(ObjectWalkTest, PreviousIdentifierForms) {
  const uint64_t a = AddObject(0, 0x1111);
  const uint64_t c = AddObject(2, 0x3333);
  uint64_t id = 0;
  // After the last object of segment 1 comes the first of a later segment.
  EXPECT_EQ(lgv::NextObjectId(db_, uint32_t(a), 1, &id), 0);
  EXPECT_EQ(id, c);
  // All zero: the current segment's first object.
  EXPECT_EQ(lgv::NextObjectId(db_, 0, 0, &id), 0);
  EXPECT_EQ(id, c);
  // Segment 0 with a record number: the current segment, nothing after it.
  EXPECT_EQ(lgv::NextObjectId(db_, 1, 0, &id), logvane::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(lgv::NextObjectId(db_, 1, 9, &id), logvane::LGV_E_INVALID_ARG);
  EXPECT_EQ(lgv::FirstObjectId(db_, nullptr), logvane::LGV_E_INVALID_ARG);
  (void)lgv::CloseDatabase(db_);
  EXPECT_EQ(lgv::FirstObjectId(db_, &id), logvane::LGV_E_DB_NOT_OPEN);
  EXPECT_EQ(lgv::NextObjectId(db_, 0, 0, &id), logvane::LGV_E_DB_NOT_OPEN);
}

}  // namespace
}  // namespace lgvtest
