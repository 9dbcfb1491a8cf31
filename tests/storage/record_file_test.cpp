// The "PLDB" record file: header bytes, counting, appending, single-record
// transfers, and which headers are repaired and which reported as damage.

#include <vector>

#include "storage/record_file.h"
#include "storage/record_file_format.h"
#include "storage/transient_failure.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

using lgv::cRecordFile;
using lgv::cStoreFile;

// Three little-endian 32-bit fields: the letters PLDB, the header's own length 0x0C = 12, and the
// record size 0x1D = 29.
const std::vector<uint8_t> kHeader29 = {'P', 'L', 'D', 'B', 0x0C, 0, 0, 0, 0x1D, 0, 0, 0};

class RecordFileTest : public StorageFixture {};

TEST_F(RecordFileTest, NewFileGetsTheTwelveByteHeader) {
  cRecordFile* rf = OpenRecords(u"objid.dat", 29);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->recordCount, 0u);
  EXPECT_EQ(rf->recordSize, 29u);
  // Close comes before the file is read back, and rf is not used after it.
  rf->Close();
  EXPECT_EQ(ReadFile("objid.dat"), kHeader29);
}

TEST_F(RecordFileTest, AppendsLandAfterTheHeaderInOrder) {
  cRecordFile* rf = OpenRecords(u"objid.dat", 29);
  ASSERT_NE(rf, nullptr);
  for (uint64_t i = 0; i < 2; ++i) {
    // 99 is no index this file can give, so a value that Append failed to write would be noticed.
    uint64_t index = 99;
    ASSERT_TRUE(rf->Append(Record(29, uint32_t(i)).data(), 29, &index));
    EXPECT_EQ(index, i);
    EXPECT_EQ(rf->recordCount, i + 1);
  }
  rf->Close();
  // The whole file is compared, 12 + 2 * 29 = 70 bytes, so padding or a gap between records would
  // fail as well.
  std::vector<uint8_t> expected = kHeader29;
  for (uint32_t i = 0; i < 2; ++i) {
    auto r = Record(29, i);
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(ReadFile("objid.dat"), expected);
}

// The header is judged against the record size the caller knows: one
// damaged field over whole records is repaired in place and every record
// stays; a file without records gets its header afresh; anything else is
// damage, reported and left byte for byte as it was. A read-only open
// (mayWrite clear) gives the same verdicts and writes nothing.
TEST_F(RecordFileTest, HeaderIsRepairedOrReportedNeverEmptied) {
  enum class Outcome { kKept, kRepaired, kDamaged };
  struct Case {
    const char* what;
    std::vector<uint8_t> header;  // the first bytes of the file
    size_t recordBytes;           // bytes of records behind a 12-byte header
    Outcome outcome;
  };
  auto header = [](uint32_t magic, uint32_t headerSize, uint32_t recordSize) {
    std::vector<uint8_t> h;
    for (uint32_t v : {magic, headerSize, recordSize}) {
      for (int i = 0; i < 4; ++i) h.push_back(uint8_t(v >> (8 * i)));
    }
    return h;
  };
  const uint32_t kMagic = 0x42444C50;
  const Case cases[] = {
      {"sound", header(kMagic, 12, 29), 3 * 29, Outcome::kKept},
      {"magic bit flipped", header(kMagic ^ 0x100, 12, 29), 3 * 29, Outcome::kRepaired},
      {"header size flipped", header(kMagic, 12 ^ 0x40, 29), 3 * 29, Outcome::kRepaired},
      {"record size flipped", header(kMagic, 12, 29 ^ 0x80000000), 3 * 29, Outcome::kRepaired},
      {"one field off, no records", header(0, 0, 0), 0, Outcome::kRepaired},
      {"record size off, partial record", header(kMagic, 12, 16), 3 * 29 + 5, Outcome::kDamaged},
      // A last record an append left partial: the header alone vouches, with
      // the record size as known and one other field off.
      {"magic bit flipped, partial record", header(kMagic ^ 0x100, 12, 29), 3 * 29 + 5, Outcome::kRepaired},
      {"header size flipped, partial record", header(kMagic, 12 ^ 0x40, 29), 3 * 29 + 5, Outcome::kRepaired},
      {"magic and header size off, partial record", header(kMagic ^ 1, 13, 29), 3 * 29 + 5, Outcome::kDamaged},
      {"another record size", header(kMagic, 12, 16), 3 * 16, Outcome::kDamaged},
      // The header is metadata: whole records behind it vouch for the file
      // however many of its fields are off.
      {"two fields off", header(kMagic ^ 1, 13, 29), 3 * 29, Outcome::kRepaired},
      {"zeroed header", header(0, 0, 0), 3 * 29, Outcome::kRepaired},
      {"random header", header(0x7E3A91C4, 0xFFFFFFFF, 0x01020304), 3 * 29, Outcome::kRepaired},
      {"zeroed header, partial record", header(0, 0, 0), 3 * 29 + 5, Outcome::kDamaged},
      {"shorter than a header", {'P', 'L', 'D'}, 0, Outcome::kRepaired},
      {"empty", {}, 0, Outcome::kRepaired},
  };
  for (const Case& c : cases) {
    for (bool mayWrite : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (mayWrite ? "" : ", read-only"));
      std::vector<uint8_t> bytes = c.header;
      for (size_t i = 0; i < c.recordBytes; ++i) bytes.push_back(uint8_t(0xA0 + i));
      WriteFile("objid.dat", bytes);
      cStoreFile* f = nullptr;
      ASSERT_EQ(helper_->OpenFile(u"objid.dat", 0, 1, 1, &f), 0);
      cRecordFile* rf = new cRecordFile();
      const lgv::tResult r = rf->OpenChecked(f, 29, mayWrite);
      if (c.outcome == Outcome::kDamaged) {
        EXPECT_EQ(r, lgv::LGV_E_DAMAGED);
        EXPECT_EQ(rf->file, nullptr);
        lgv::ReleaseFile(f);
        delete rf;
        EXPECT_EQ(ReadFile("objid.dat"), bytes);
        continue;
      }
      ASSERT_EQ(r, 0);
      EXPECT_EQ(rf->recordCount, c.recordBytes / 29);
      if (rf->recordCount > 0) {
        std::vector<uint8_t> first(29);
        ASSERT_TRUE(rf->ReadRecord(0, first.data(), 29));
        EXPECT_EQ(first, std::vector<uint8_t>(bytes.begin() + 12, bytes.begin() + 12 + 29));
      }
      rf->Close();
      std::vector<uint8_t> want = bytes;
      if (c.outcome == Outcome::kRepaired && mayWrite) {
        if (want.size() < 12) want.assign(12, 0);
        std::copy(kHeader29.begin(), kHeader29.end(), want.begin());
      }
      EXPECT_EQ(ReadFile("objid.dat"), want);
    }
  }
}

TEST_F(RecordFileTest, TrailingPartialRecordIsNotCountedAndGetsOverwritten) {
  std::vector<uint8_t> bytes = kHeader29;
  for (uint32_t i = 0; i < 2; ++i) {
    auto r = Record(29, i);
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  // The file is now 12 + 58 + 10 = 80 bytes long; 68 / 29 gives 2 whole records and the last 10
  // bytes belong to none.
  bytes.insert(bytes.end(), 10, 0xEE);
  WriteFile("objid.dat", bytes);

  cRecordFile* rf = OpenRecords(u"objid.dat", 29);
  ASSERT_NE(rf, nullptr);
  EXPECT_EQ(rf->recordCount, 2u);
  uint64_t index = 0;
  // The new record goes to 12 + 2 * 29 = 70, right over the leftover bytes. Appending at the end
  // of the file instead would put it out of step with its index.
  ASSERT_TRUE(rf->Append(Record(29, 2).data(), 29, &index));
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(rf->recordCount, 3u);
  rf->Close();
  auto after = ReadFile("objid.dat");
  // 99 bytes: the 29 new ones cover the 10 stray ones completely.
  ASSERT_EQ(after.size(), 12u + 3 * 29);
  EXPECT_EQ(std::vector<uint8_t>(after.begin() + 12 + 2 * 29, after.end()), Record(29, 2));
}

TEST_F(RecordFileTest, SingleRecordTransfers) {
  cRecordFile* rf = OpenRecords(u"objid.dat", 29);
  ASSERT_NE(rf, nullptr);
  // The index output is optional; null is accepted.
  ASSERT_TRUE(rf->Append(Record(29, 0).data(), 29, nullptr));
  ASSERT_TRUE(rf->Append(Record(29, 1).data(), 29, nullptr));

  std::vector<uint8_t> buf(29);
  ASSERT_TRUE(rf->ReadRecord(1, buf.data(), 29));
  EXPECT_EQ(buf, Record(29, 1));
  // Replaces a record within the count, so neither the count nor the length changes.
  ASSERT_TRUE(rf->WriteRecord(0, Record(29, 7).data(), 29));
  ASSERT_TRUE(rf->ReadRecord(0, buf.data(), 29));
  EXPECT_EQ(buf, Record(29, 7));

  // At the count: no read, no write, no growth; Append then takes that index.
  EXPECT_FALSE(rf->ReadRecord(2, buf.data(), 29));
  // Writing at the count is refused rather than taken as an append, so Append stays the one way to
  // grow the file.
  EXPECT_FALSE(rf->WriteRecord(2, buf.data(), 29));
  EXPECT_EQ(ReadFile("objid.dat").size(), 12u + 2 * 29);
  uint64_t index = 0;
  ASSERT_TRUE(rf->Append(Record(29, 2).data(), 29, &index));
  EXPECT_EQ(index, 2u);
  rf->Close();
}

TEST_F(RecordFileTest, WrongLengthTouchesNothing) {
  cRecordFile* rf = OpenRecords(u"objid.dat", 29);
  ASSERT_NE(rf, nullptr);
  ASSERT_TRUE(rf->Append(Record(29, 0).data(), 29, nullptr));
  auto before = ReadFile("objid.dat");

  // 30 bytes long, so that the calls with lengths 30 and 28 stay inside the buffer and only the
  // length check is on trial.
  std::vector<uint8_t> big(30, 0x55);
  std::vector<uint8_t> buf(30, 0x77);
  uint64_t index = 123;
  EXPECT_FALSE(rf->Append(big.data(), 30, &index));
  EXPECT_FALSE(rf->Append(big.data(), 28, &index));
  EXPECT_FALSE(rf->Append(nullptr, 29, &index));
  // A refused Append leaves the index output alone.
  EXPECT_EQ(index, 123u);
  EXPECT_FALSE(rf->ReadRecord(0, buf.data(), 28));
  EXPECT_EQ(buf, std::vector<uint8_t>(30, 0x77));  // nothing read into it
  EXPECT_FALSE(rf->WriteRecord(0, big.data(), 30));
  EXPECT_EQ(rf->recordCount, 1u);
  EXPECT_EQ(ReadFile("objid.dat"), before);
  rf->Close();
}

TEST_F(RecordFileTest, OpenRefusesMissingFileAndZeroSize) {
  cRecordFile rf;
  EXPECT_FALSE(rf.Open(nullptr, 29));
  EXPECT_EQ(rf.recordSize, 29u);  // kept also when failing
  cStoreFile* f = nullptr;
  ASSERT_EQ(helper_->OpenFile(u"objid.dat", 0, 1, 1, &f), 0);
  // A record size of 0 could not divide the file's length into records. The refusal leaves rf.file
  // null and f with the caller.
  EXPECT_FALSE(rf.Open(f, 0));
  EXPECT_EQ(rf.file, nullptr);
  lgv::ReleaseFile(f);
}

// A read error on a sound file must not be mistaken for a damaged header:
// the file keeps its records and the failure reads as transient.
TEST_F(RecordFileTest, FailedHeaderReadKeepsTheRecords) {
  cRecordFile* rf = OpenRecords(u"objid.dat", 29);
  ASSERT_NE(rf, nullptr);
  ASSERT_TRUE(rf->Append(Record(29, 0).data(), 29, nullptr));
  rf->Close();
  auto before = ReadFile("objid.dat");

  // The short read is the trickier half: it looks like a file shorter than a header, which would
  // get a fresh one written.
  for (bool shortTransfer : {false, true}) {
    SCOPED_TRACE(shortTransfer ? "short read" : "failed read");
    cStoreFile* f = nullptr;
    ASSERT_EQ(helper_->OpenFile(u"objid.dat", 0, 1, 1, &f), 0);
    tessel::host::FaultPlan plan;
    // Strikes the first transfer on the file, the read of its header.
    plan.failAt = 1;
    plan.scope = tessel::host::FaultPlan::FILE_IO;
    plan.shortTransfer = shortTransfer;
    tessel::host::SetFaultPlan(plan);
    cRecordFile probe;
    // The file is sound, so any change to it would come from taking the failed read for a broken
    // header.
    lgv::tResult r = probe.OpenChecked(f, 29);
    tessel::host::ClearFaultPlan();
    EXPECT_LT(r, 0);
    EXPECT_TRUE(lgv::IsTransientFailure(r));
    EXPECT_EQ(probe.file, nullptr);
    // The failed open left f with the caller, so it is released here before the bytes are
    // compared.
    lgv::ReleaseFile(f);
    EXPECT_EQ(ReadFile("objid.dat"), before);
  }
}

}  // namespace
}  // namespace lgvtest
