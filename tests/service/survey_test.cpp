// The read-only inspection (logvane/survey.h) against what the service
// wrote: the listing, records by position, and dictionary objects as stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "logvane/survey.h"
#include "service/service_fixture.h"

namespace {

namespace li = logvane::survey;
using lgvtest::Record;

// A live service writes databases and dictionary objects into a temporary folder, and the
// inspection functions then read that same folder while the service still has it open. What they
// return is compared with what was written: counts per segment, record bytes, and object names,
// types and parents. The listing comes first, because record reads take a database entry from it,
// while dictionary reads need just the folder. The listing test also takes a snapshot around its
// reads to prove that they change no file.
class InspectionTest : public lgvtest::ServiceTest {};

// The result points into f.databases, so it holds only while that entry lives and its list is
// unchanged. An unknown name gives null, which callers must rule out before using it.
const li::DatabaseEntry* Find(const li::FolderEntry& f, const std::string& name) {
  for (const auto& db : f.databases)
    if (db.name == name) return &db;
  return nullptr;
}

TEST_F(InspectionTest, ListsSegmentsAndReadsRecordsAsWritten) {
  logvane::iLogvane* api = Open(dir_.str());
  ASSERT_EQ(api->OpenFixedDatabase(5, 94), 0);
  // Four events fill a segment, so the ten added below split into 4, 4 and 2.
  ASSERT_EQ(api->SetDatabaseLimit(5, logvane::LIMIT_SEGMENT_EVENTS, 4, 0), 0);
  for (uint8_t i = 0; i < 10; ++i) {
    uint64_t id;
    ASSERT_EQ(api->AddEvent(5, Record(i).data(), 94, &id), 0);
  }
  uint32_t photos = 0;
  ASSERT_EQ(api->OpenNamedDatabase(u"photos", 16, &photos), 0);
  uint64_t id;
  ASSERT_EQ(api->AddEvent(photos, Record(0xEE, 16).data(), 16, &id), 0);
  // A trailing partial record, as an append cut short leaves it, is no record.
  {
    // Four bytes are less than one 94-byte record, so segment 3 must still count 2 and the
    // database 10.
    std::ofstream tail(dir_.path() / "05" / "00000003_events.dat", std::ios::app | std::ios::binary);
    tail << "torn";
  }
  // Taken after the torn tail is added, so a later difference can only come from the reads.
  const auto before = lgvtest::Snapshot(dir_.path());

  li::FolderEntry folder;
  ASSERT_EQ(li::ListFolder(dir_.str(), true, &folder), 0);
  const li::DatabaseEntry* db = Find(folder, "05");
  ASSERT_NE(db, nullptr);
  EXPECT_FALSE(db->dynamic);
  EXPECT_EQ(db->fixedIndex, 5u);
  EXPECT_TRUE(db->headerValid);
  EXPECT_EQ(db->recordSize, 94u);
  ASSERT_EQ(db->segments.size(), 3u);
  const uint64_t counts[] = {4, 4, 2};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(db->segments[i].id, i + 1);
    EXPECT_EQ(db->segments[i].records, counts[i]);
    EXPECT_EQ(db->segments[i].files.size(), 4u);
    EXPECT_GT(db->segments[i].created, 0);
  }
  EXPECT_EQ(db->records, 10u);
  const li::DatabaseEntry* named = Find(folder, "photos");
  ASSERT_NE(named, nullptr);
  EXPECT_TRUE(named->dynamic);
  EXPECT_EQ(named->records, 1u);
  EXPECT_EQ(folder.globalFiles.size(), 3u);

  std::vector<uint8_t> bytes;
  uint32_t got = 0;
  ASSERT_EQ(li::ReadRecords(*db, 2, 1, 10, &bytes, &got), 0);
  ASSERT_EQ(got, 3u);  // records 5, 6, 7: the rest of segment 2
  for (uint32_t k = 0; k < got; ++k) {
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + k * 94, bytes.begin() + (k + 1) * 94), Record(uint8_t(5 + k)));
  }
  ASSERT_EQ(li::ReadRecords(*db, 3, 0, 10, &bytes, &got), 0);
  EXPECT_EQ(got, 2u);
  // Index 2 equals the record count of segment 3, the first position past its end: that is an
  // error, not a success with zero records. A segment id that does not exist gives a different
  // code.
  EXPECT_EQ(li::ReadRecords(*db, 3, 2, 1, &bytes, &got), logvane::LGV_E_INDEX_BEYOND_RECORDS);
  EXPECT_EQ(li::ReadRecords(*db, 9, 0, 1, &bytes, &got), logvane::LGV_E_NOT_FOUND);
  EXPECT_EQ(lgvtest::Snapshot(dir_.path()), before);
}

TEST_F(InspectionTest, WalksObjectsAsStored) {
  logvane::iLogvane* api = Open(dir_.str());
  const std::u16string path = u"C:\\Dïr\\file.txt";
  uint64_t file = 0;
  // The length is in bytes, two for each UTF-16 unit: 15 units make 30.
  ASSERT_EQ(api->FindObjectByPath(0, 1, path.data(), int32_t(path.size() * 2), 1, 0, &file), 0);

  std::vector<li::ObjectEntry> objects;
  // The callback returns true for every entry, so the whole dictionary is gathered. Ids start at 1
  // and entries arrive in id order, so the object with low id n sits at index n - 1; the parent
  // lookup below relies on this.
  ASSERT_EQ(li::WalkDictionary(li::GlobalDictionary(dir_.str()),
                               [&](const li::ObjectEntry& e) {
                                 objects.push_back(e);
                                 return true;
                               }),
            0);
  ASSERT_GE(objects.size(), 3u);
  const li::ObjectEntry& leaf = objects.back();
  EXPECT_EQ(leaf.id, file);
  EXPECT_EQ(leaf.type, 1u);
  EXPECT_NE(leaf.name.find(u"file.txt"), std::u16string::npos);
  // Parents come before their children and are in the same dictionary.
  const li::ObjectEntry& folder = objects.at(logvane::IdLow(leaf.parent) - 1);
  EXPECT_NE(folder.name.find(u"Dïr"), std::u16string::npos);
  // The lookup asked for type 1, which the file carries; the folder above it is stored as type 2.
  EXPECT_EQ(folder.type, 2u);
  EXPECT_LT(logvane::IdLow(leaf.parent), logvane::IdLow(leaf.id));

  li::ObjectEntry one;
  ASSERT_EQ(li::ReadObject(li::GlobalDictionary(dir_.str()), logvane::IdLow(file), &one), 0);
  EXPECT_EQ(one.name, leaf.name);
  EXPECT_EQ(one.nameHash, leaf.nameHash);
  // One past the last id, and then id 0, bound the valid range from both sides.
  EXPECT_EQ(li::ReadObject(li::GlobalDictionary(dir_.str()), uint32_t(objects.size() + 1), &one),
            logvane::LGV_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(li::ReadObject(li::GlobalDictionary(dir_.str()), 0, &one), logvane::LGV_E_OBJECT_NOT_FOUND);

  li::VerifyReport report;
  ASSERT_EQ(li::Verify(dir_.str(), li::VerifyOptions{}, &report), 0);
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front().file << ": " << report.problems.front().what;
}

}  // namespace
