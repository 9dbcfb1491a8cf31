// One listing of a folder answers, for every segment id, what the helper's
// per-segment queries answer: creation time and size of the plain file,
// summed size by mask.

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "storage/segment_listing.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

namespace fs = std::filesystem;
using lgv::cSegmentListing;

class SegmentListingTest : public StorageFixture {
 protected:
  void Touch(const std::string& name, size_t bytes) { WriteFile(name, std::vector<uint8_t>(bytes, 0x5A)); }
};

// Each id against the helper's own answer, codes and values alike; once
// for a folder of neighbouring ids, once with a file of a distant id too.
TEST_F(SegmentListingTest, AnswersAsThePerSegmentQueries) {
  for (bool distant : {false, true}) {
    SCOPED_TRACE(distant ? "with a distant id" : "neighbouring ids");
    if (distant) Touch("7FFFFFEF_objid.dat", 41);
    Touch("00000001_events.dat", 12 + 2 * 94);
    Touch("00000001_objbt.dat", 1040);
    Touch("00000001_objid.dat", 12 + 29);
    Touch("00000001_objdt.dat", 4);
    Touch("00000001_extra.dat", 7);   // a stray file the mask takes in
    Touch("00000001_note.txt", 500);  // one it leaves out
    Touch("00000002_events.dat", 5);  // shorter than a record-file header
    Touch("00000003_objid.dat", 41);  // events.dat missing in the middle
    if (!distant) fs::create_directory(Path("00000004_events.dat"));
    Touch("00000004_objdt.dat", 9);
    if (!distant) {
      fs::create_symlink(Path("nowhere"), Path("00000005_events.dat"));  // dangling
      fs::create_symlink(Path("00000001_objbt.dat"), Path("00000006_events.dat"));
    }
    Touch("00000007_.dat", 3);  // the star matches nothing
    Touch("00000007_x.dat.bak", 100);
    Touch("0000001A_events.dat", 12);
    Touch("0000001a_objid.dat", 70);  // lower-case digits name no segment
    Touch("0000000G_events.dat", 12);
    Touch("00000000_events.dat", 12);  // id 0 carries no prefix
    Touch("events.dat", 99);
    Touch("segments.dat", 12);

    cSegmentListing listing;
    ASSERT_EQ(helper_->ListSegmentFiles(u"events.dat", u"*.dat", &listing), 0);
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 0x1Au, 0x1Bu, 0x7FFFFFEFu, 0xFFFFFFFFu}) {
      SCOPED_TRACE(id);
      uint64_t want = 0, got = 0;
      bool known = false;
      lgv::tResult r = helper_->GetFileCreationTime(u"events.dat", id, &want);
      lgv::tResult l = listing.CreationTime(id, &got, &known);
      if (known) {
        EXPECT_EQ(l, r);
        EXPECT_EQ(got, want);
      } else {
        // Left to the helper only where it finds no file either.
        EXPECT_EQ(r, lgv::LGV_E_NOT_FOUND);
      }
      r = helper_->GetFilesSize(u"events.dat", id, &want);
      l = listing.FileSize(id, &got, &known);
      if (known) {
        EXPECT_EQ(l, r);
        EXPECT_EQ(got, want);
      } else {
        EXPECT_EQ(r, lgv::LGV_E_NOT_FOUND);
      }
      r = helper_->GetFilesSize(u"*.dat", id, &want);
      l = listing.MaskSize(id, &got);
      EXPECT_EQ(l, r);
      EXPECT_EQ(got, want);
    }

    // The answers themselves, so that listing and helper are not wrong alike.
    uint64_t v = 0;
    bool known = false;
    EXPECT_EQ(listing.MaskSize(1, &v), 0);
    EXPECT_EQ(v, 12u + 2 * 94 + 1040 + 41 + 4 + 7);
    EXPECT_EQ(listing.FileSize(2, &v, &known), 0);
    EXPECT_TRUE(known);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(listing.FileSize(3, &v, &known), lgv::LGV_E_NOT_FOUND);
    EXPECT_FALSE(known);
    EXPECT_EQ(listing.MaskSize(3, &v), 0);
    EXPECT_EQ(v, 41u);
    EXPECT_EQ(listing.FileSize(4, &v, &known), 0);  // a directory: found, of no size
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(listing.MaskSize(4, &v), 0);
    EXPECT_EQ(v, 9u);
    EXPECT_EQ(listing.FileSize(6, &v, &known), 0);  // a link is not followed: found, of no size
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(listing.MaskSize(7, &v), 0);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(listing.MaskSize(8, &v), lgv::LGV_E_NOT_FOUND);
    EXPECT_EQ(listing.FileSize(0x1A, &v, &known), 0);
    EXPECT_EQ(listing.MaskSize(0x1A, &v), 0);
    EXPECT_EQ(v, 12u);
    EXPECT_EQ(listing.CreationTime(0x1A, &v, &known), 0);
    EXPECT_EQ(v % 10000000u, 0u);  // whole seconds
    EXPECT_EQ(listing.MaskSize(0x7FFFFFEF, &v), distant ? 0 : lgv::LGV_E_NOT_FOUND);
  }
}

// Own names mark the ids that have been handed out, live or set aside;
// foreign names with a segment prefix do not. Set-aside bytes are told
// apart, since no "*.dat" mask matches them.
TEST_F(SegmentListingTest, OwnNamesLiveOrSetAsideMarkTheirIds) {
  Touch("00000001_events.dat", 20);
  Touch("00000002_objid.dat.damaged", 30);
  Touch("00000002_events.dat.damaged.3", 7);
  Touch("00000003_note.txt", 5);
  Touch("00000004_events.dat.bak", 6);
  Touch("00000005_objdt.dat", 4);
  Touch("00000006_events.damaged", 8);
  Touch("00000007_stray.dat", 9);
  Touch("segments.dat.damaged", 12);
  cSegmentListing listing;
  ASSERT_EQ(helper_->ListSegmentFiles(u"events.dat", u"*.dat", &listing), 0);
  std::vector<uint32_t> ids;
  ASSERT_EQ(listing.OwnIds(&ids), 0);
  EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 5}));
  EXPECT_EQ(listing.SetAsideBytes(1), 0u);
  EXPECT_EQ(listing.SetAsideBytes(2), 37u);
  EXPECT_EQ(listing.SetAsideBytes(4), 0u);
  EXPECT_TRUE(listing.EventsFileListed(1));
  EXPECT_FALSE(listing.EventsFileListed(2));
  EXPECT_FALSE(listing.OwnFiles(7));
  uint64_t v = 0;
  EXPECT_EQ(listing.MaskSize(2, &v), lgv::LGV_E_NOT_FOUND);
}

TEST_F(SegmentListingTest, ArgumentsAndAFolderThatCannotBeListed) {
  cSegmentListing listing;
  EXPECT_EQ(helper_->ListSegmentFiles(nullptr, u"*.dat", &listing), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->ListSegmentFiles(u"events.dat", nullptr, &listing), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->ListSegmentFiles(u"events.dat", u"*.dat", nullptr), lgv::LGV_E_INVALID_ARG);
  // The name is matched after the prefix: one with a separator or a
  // wildcard cannot be answered that way.
  EXPECT_EQ(helper_->ListSegmentFiles(u"sub/events.dat", u"*.dat", &listing), lgv::LGV_E_INVALID_ARG);
  EXPECT_EQ(helper_->ListSegmentFiles(u"*.dat", u"*.dat", &listing), lgv::LGV_E_INVALID_ARG);
  lgv::cLogvaneHelperTessel unbound;
  EXPECT_EQ(unbound.ListSegmentFiles(u"events.dat", u"*.dat", &listing), lgv::LGV_E_DB_NOT_OPEN);

  // A listing that cannot run fails; it never answers as an empty folder.
  EXPECT_EQ(listing.Take((dir_.path() / "missing").c_str(), "events.dat", "*.dat"), lgv::LGV_E_NOT_FOUND);
  Touch("plain", 1);
  EXPECT_EQ(listing.Take(Path("plain").c_str(), "events.dat", "*.dat"), lgv::LGV_E_NOT_FOUND);
}

}  // namespace
}  // namespace lgvtest
