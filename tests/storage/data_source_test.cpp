// The data source and the file-access record beneath it: transfer rule at
// the end of a file, interface queries, times, the "IO" query.

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "storage/al_file.h"
#include "storage/data_source.h"
#include "storage_fixture.h"

namespace lgvtest {
namespace {

using lgv::cStoreFile;

// A small file of known bytes is opened through the helper, and the tests drive the two objects
// its cStoreFile carries: source, which takes an offset with each transfer, and access, which also
// keeps a position of its own. Each test that opens the file hands it back with ReleaseFile. The
// time conversion test at the end needs no file and so stands outside the fixture.
class DataSourceTest : public StorageFixture {
 protected:
  // A 20-byte file opened through the helper.
  cStoreFile* OpenTwentyBytes() {
    std::vector<uint8_t> bytes(20);
    // Each byte holds its own offset, so a value read back shows where it came from.
    for (int i = 0; i < 20; ++i) bytes[i] = uint8_t(i);
    WriteFile("plain.dat", bytes);
    cStoreFile* f = nullptr;
    // An ASSERT cannot be used in a function that returns a value, so callers check the pointer
    // for null themselves.
    EXPECT_EQ(helper_->OpenFile(u"plain.dat", 0, 0, 1, &f), 0);
    return f;
  }
};

TEST_F(DataSourceTest, ReadsAtAndAcrossTheEnd) {
  cStoreFile* f = OpenTwentyBytes();
  ASSERT_NE(f, nullptr);
  uint8_t buf[16] = {};
  struct Case {
    const char* what;
    uint64_t offset;
    size_t asked;
    lgv::tResult result;
    size_t moved;
  };
  // A read that moves at least one byte succeeds: at offset 16 only 20 - 16 = 4 of the 8 bytes
  // exist. A read that moves none fails, even when none were asked for.
  const Case cases[] = {
      {"inside", 2, 8, 0, 8},
      {"straddling the end", 16, 8, 0, 4},
      {"at the end", 20, 8, lgv::LGV_E_UNEXPECTED, 0},
      {"past the end", 100, 8, lgv::LGV_E_UNEXPECTED, 0},
      {"empty range", 0, 0, lgv::LGV_E_UNEXPECTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, because Read reports the bytes moved by pulling range.end back.
    qel::ByteRange range{buf, buf + c.asked};
    EXPECT_EQ(f->source->Read(c.offset, range), c.result);
    EXPECT_EQ(size_t(range.end - range.begin), c.moved);
    if (c.moved > 0) {
      EXPECT_EQ(buf[0], uint8_t(c.offset));
    }
  }
  lgv::ReleaseFile(f);
  EXPECT_EQ(f, nullptr);
}

TEST_F(DataSourceTest, WriteSizeAndFlushForward) {
  cStoreFile* f = OpenTwentyBytes();
  ASSERT_NE(f, nullptr);
  uint8_t data[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  qel::ByteRange range{data, data + 4};
  ASSERT_EQ(f->source->Write(30, range), 0);  // writing past the end extends
  // An end left in place means that all four bytes were written; the new size is 30 + 4 = 34.
  EXPECT_EQ(range.end, data + 4);
  uint64_t size = 0;
  ASSERT_EQ(f->source->GetSize(&size), 0);
  EXPECT_EQ(size, 34u);
  ASSERT_EQ(f->source->SetSize(5), 0);
  ASSERT_EQ(f->source->Flush(), 0);
  ASSERT_EQ(f->source->GetSize(&size), 0);
  EXPECT_EQ(size, 5u);
  lgv::ReleaseFile(f);
  // Read by name after the release, so this checks the file itself: the cut to 5 keeps the first
  // bytes.
  EXPECT_EQ(ReadFile("plain.dat"), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
}

TEST_F(DataSourceTest, QueryInterface) {
  cStoreFile* f = OpenTwentyBytes();
  ASSERT_NE(f, nullptr);
  for (uint32_t iid : {qel::IID_IOBJECT, qel::IID_IDATASOURCE}) {
    void* out = nullptr;
    ASSERT_EQ(f->source->QueryInterface(iid, &out), 0);
    EXPECT_EQ(out, static_cast<void*>(f->source));
    // One more reference: AddRef now reports 3, and two Releases bring it back.
    EXPECT_EQ(f->source->AddRef(), 3u);
    EXPECT_EQ(f->source->Release(), 2u);
    // The count must be back at 1 before the next interface is queried and before ReleaseFile.
    EXPECT_EQ(f->source->Release(), 1u);
  }
  // Starts out non-null, so the null below proves that a failed query clears it.
  void* out = &out;
  EXPECT_EQ(f->source->QueryInterface(0x12345678, &out), lgv::LGV_E_NO_INTERFACE);
  EXPECT_EQ(out, nullptr);
  lgv::ReleaseFile(f);
}

TEST_F(DataSourceTest, AccessRecordGivesHostObjectAndTimes) {
  cStoreFile* f = OpenTwentyBytes();
  ASSERT_NE(f, nullptr);
  void* io = nullptr;
  EXPECT_TRUE(f->access->QueryInterface("IO", &io));
  EXPECT_NE(io, nullptr);
  // The name is matched by case.
  EXPECT_FALSE(f->access->QueryInterface("io", &io));

  // Last write 2021-06-01 00:00:00.5 UTC, read back in engine units.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1622505600, 500000000}};
  // UTIME_OMIT leaves the access time alone; only the last write is set.
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("plain.dat").c_str(), times, 0), 0);
  // Engine units are 100 ns since 1601: the seconds between 1601 and 1970 are added first, and the
  // half second is 5000000 units.
  const uint64_t t = (1622505600ull + 11644473600ull) * 10000000ull + 5000000ull;
  uint64_t creation = 0, write = 0;
  ASSERT_TRUE(f->access->GetTimes(&creation, &write, nullptr));
  EXPECT_EQ(write, t);
  EXPECT_NE(creation, 0u);

  // The sequential slots keep their own position.
  uint64_t pos = 0;
  ASSERT_TRUE(f->access->Seek(4, 2, &pos));  // 4 past the end of 20
  EXPECT_EQ(pos, 24u);
  // Bytes 18 and 19 are the last two, so the read below ends exactly at the end and the one after
  // it finds nothing.
  ASSERT_TRUE(f->access->Seek(18, 0, nullptr));
  uint8_t two[2] = {};
  uint32_t moved = 0;
  ASSERT_TRUE(f->access->Read(two, 2, &moved));
  EXPECT_EQ(two[1], 19);
  EXPECT_FALSE(f->access->Read(two, 2, nullptr));  // at the end: nothing moved
  // Origins 0 and 2 worked above; 3 is refused.
  EXPECT_FALSE(f->access->Seek(0, 3, nullptr));
  lgv::ReleaseFile(f);
}

// Ten host units make one engine unit. The remainder is dropped, so + 19 becomes 1 and converts
// back to + 10. Times before 1601 give 0 instead of wrapping to a huge unsigned value.
TEST(HostTimeConversion, BothWaysAroundTheEpochOf1601) {
  EXPECT_EQ(lgv::EngineTimeFromHost(tessel::HOST_TIME_1601), 0u);
  EXPECT_EQ(lgv::EngineTimeFromHost(tessel::HOST_TIME_1601 + 10), 1u);
  EXPECT_EQ(lgv::EngineTimeFromHost(tessel::HOST_TIME_1601 + 19), 1u);  // rounds down
  EXPECT_EQ(lgv::HostTimeFromEngine(1), tessel::HOST_TIME_1601 + 10);
  EXPECT_EQ(lgv::EngineTimeFromHost(5), 0u);  // before 1601
}

}  // namespace
}  // namespace lgvtest
