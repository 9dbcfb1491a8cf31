// The inspection's one listing of a folder's segment ids
// (survey/segment_ids.h): which names count, for either kind, above a
// given id, each id once and in order, whatever the folder's read position.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "survey/segment_ids.h"

namespace {

using logvane::survey::ListSegmentIds;
using logvane::survey::SegmentIdsOf;

TEST(SegmentIds, OwnNamesCountByKindAboveAnId) {
  lgvtest::TempDir dir;
  const char* names[] = {
      "00000003_events.dat",
      "00000003_objbt.dat",
      "00000001_objid.dat",  // no events.dat for 1
      "00000002_events.dat.damaged",
      "0000000A_events.dat",
      "00FFFFFF_events.dat",
      // 0xA and 0xFFFFFF are whole segments beyond gaps (planted_ids.h)
      "0000000A_objbt.dat",
      "0000000A_objid.dat",
      "0000000A_objdt.dat",
      "00FFFFFF_objbt.dat",
      "00FFFFFF_objid.dat.damaged",
      "00FFFFFF_objdt.dat",
      "01000000_events.dat",  // above the largest id
      "00000000_events.dat",  // id 0 is none
      "0000000g_events.dat",  // not upper-case hex
      "00000004_events.dat.new",
      "segments.dat",
      "g_objbt.dat",
      "record_layout.lvl",
      "notes.txt",
  };
  for (const char* n : names) std::ofstream(dir.path() / n) << "x";
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  struct Case {
    SegmentIdsOf which;
    uint32_t above;
    std::vector<uint32_t> ids;
  };
  const Case cases[] = {
      {SegmentIdsOf::kOwnFiles, 0, {1, 2, 3, 0xA, 0xFFFFFF}},
      {SegmentIdsOf::kOwnFiles, 2, {3, 0xA, 0xFFFFFF}},
      {SegmentIdsOf::kOwnFiles, 0xFFFFFF, {}},
      {SegmentIdsOf::kLiveEvents, 0, {3, 0xA, 0xFFFFFF}},
      {SegmentIdsOf::kLiveEvents, 3, {0xA, 0xFFFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.which) << " above " << c.above);
    std::vector<uint32_t> ids{99};  // replaced, not appended to
    EXPECT_EQ(ListSegmentIds(fd, c.which, c.above, &ids), 0);
    EXPECT_EQ(ids, c.ids);
  }
  ::close(fd);
}

// What no writer leaves at the top (events/planted_ids.h) is listed as no
// segment: a look-alike events.dat beyond a gap, or files above the newest
// live events.dat.
TEST(SegmentIds, LookAlikesAtTheTopAreNoSegments) {
  lgvtest::TempDir dir;
  for (const char* n : {"00000001_events.dat", "00000001_objbt.dat", "00000001_objid.dat", "00000001_objdt.dat",
                        "00000002_events.dat", "00000002_objbt.dat", "00000002_objid.dat", "00000002_objdt.dat",
                        "00001000_events.dat", "00FFFFFE_events.dat", "00FFFFFE_objbt.dat", "00FFFFFF_objid.dat"}) {
    std::ofstream(dir.path() / n) << "x";
  }
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (SegmentIdsOf which : {SegmentIdsOf::kOwnFiles, SegmentIdsOf::kLiveEvents}) {
    std::vector<uint32_t> ids;
    EXPECT_EQ(ListSegmentIds(fd, which, 0, &ids), 0);
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2}));
  }
  ::close(fd);
}

TEST(SegmentIds, AFolderThatCannotBeListedGivesItsErrno) {
  std::vector<uint32_t> ids{7};
  EXPECT_EQ(ListSegmentIds(-1, SegmentIdsOf::kOwnFiles, 0, &ids), EBADF);
  EXPECT_TRUE(ids.empty());
  lgvtest::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  const int fd = ::open((dir.path() / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ListSegmentIds(fd, SegmentIdsOf::kOwnFiles, 0, &ids), ENOTDIR);
  ::close(fd);
}

}  // namespace
