// Reads of a read-write file object come from a shared read-only window of
// the file; these tests hold them to what pread gives, byte for byte and in
// the counts moved, through growth, truncation and writes, and check that a
// truncation can never make a read fault.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using tessel::iObj;
using tessel::host::FaultPlan;

constexpr uint64_t MiB = uint64_t(1) << 20;

class FileMappingTest : public HostTest {
 protected:
  // What a plain pread on a descriptor of its own gives.
  static std::string OsRead(const std::string& path, uint64_t offset, uint32_t size) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string out(size, '\0');
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
  }

  static void Write(iObj* f, uint64_t offset, const std::string& bytes) {
    uint32_t moved = 0;
    ASSERT_EQ(File(f)->WriteAt(offset, bytes.data(), static_cast<uint32_t>(bytes.size()), &moved), 0);
    ASSERT_EQ(moved, bytes.size());
  }

  static std::string Read(iObj* f, uint64_t offset, uint32_t size, tessel::tResult* result = nullptr) {
    std::string buf(size, '\xEE');
    uint32_t moved = 12345;
    tessel::tResult r = File(f)->ReadAt(offset, buf.data(), size, &moved);
    if (result != nullptr) *result = r;
    else EXPECT_EQ(r, 0) << "offset " << offset << " size " << size;
    buf.resize(moved);
    return buf;
  }

  // Reads at the start, across and at the end, past it, and across the
  // window steps (1, 2 and 4 MiB) equal what pread gives.
  void ExpectReadsLikePread(iObj* f, const std::string& path, const std::string& when) {
    uint64_t end = OsSize(path);
    std::vector<uint64_t> offsets = {0, 1, end / 2, end, end + 1, end + 4096, MiB - 2, 2 * MiB - 3, 4 * MiB - 1};
    for (uint64_t back : {1u, 4u, 29u}) {
      if (end >= back) offsets.push_back(end - back);
    }
    for (uint64_t offset : offsets) {
      for (uint32_t size : {1u, 4u, 29u, 8192u}) {
        std::string want = OsRead(path, offset, size);
        std::string got = Read(f, offset, size);
        ASSERT_EQ(got.size(), want.size()) << when << ": offset " << offset << " size " << size;
        ASSERT_TRUE(got == want) << when << ": offset " << offset << " size " << size;
      }
    }
  }

  // Lines of /proc/self/maps that map the file.
  static int Windows(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    int n = 0;
    for (std::string line; std::getline(maps, line);) {
      if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) ++n;
    }
    return n;
  }

  static std::string Bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + (i >> 12));
    return s;
  }
};

TEST_F(FileMappingTest, ReadsMatchPreadAcrossGrowthWritesAndTruncation) {
  const std::string path = Path("m.dat");
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(path, true, true, &f), 0);
  struct Step {
    const char* what;
    std::function<void()> run;
  } steps[] = {
      {"empty file", [] {}},
      {"first bytes", [&] { Write(f, 0, Bytes(100, 'a')); }},
      {"append a record", [&] { Write(f, 100, Bytes(29, 'r')); }},
      {"overwrite in place", [&] { Write(f, 10, "PLDB"); }},
      {"grow past the first window", [&] { Write(f, 129, Bytes(MiB + 100, 'g')); }},
      {"write past the end, leaving a hole", [&] { Write(f, 3 * MiB + 7, "tail!"); }},
      {"shrink inside the window", [&] { ASSERT_EQ(File(f)->SetSize(2 * MiB + 3), 0); }},
      {"shrink to a few bytes", [&] { ASSERT_EQ(File(f)->SetSize(17), 0); }},
      {"extend with zeros", [&] { ASSERT_EQ(File(f)->SetSize(5000), 0); }},
      {"append after the extension", [&] { Write(f, 5000, Bytes(300, 'z')); }},
      {"overwrite what the extension zeroed", [&] { Write(f, 16, Bytes(40, 'o')); }},
      {"truncate to nothing", [&] { ASSERT_EQ(File(f)->SetSize(0), 0); }},
      {"one byte again", [&] { Write(f, 0, "1"); }},
  };
  for (const Step& step : steps) {
    step.run();
    ExpectReadsLikePread(f, path, step.what);
    if (HasFatalFailure()) break;
  }
  (void)f->Close();
}

// Every read-write object of a file shares one size: a truncation through
// one object bounds the reads of another that still holds a window over the
// lost pages, so they come back short instead of faulting.
TEST_F(FileMappingTest, TruncationThroughAnotherObjectCannotFaultAReader) {
  const std::string path = Path("shared.dat");
  iObj* reader = nullptr;
  iObj* writer = nullptr;
  ASSERT_EQ(OpenFile(path, true, true, &reader), 0);
  ASSERT_EQ(OpenFile(path, false, true, &writer), 0);
  const std::string body = Bytes(3 * MiB, 'b');
  Write(writer, 0, body);
  ASSERT_EQ(Read(reader, 2 * MiB + 5, 8), body.substr(2 * MiB + 5, 8));  // maps past 2 MiB
  ASSERT_GT(Windows(path), 0);

  ASSERT_EQ(File(writer)->SetSize(100), 0);
  EXPECT_EQ(Read(reader, 2 * MiB + 5, 8), "");
  EXPECT_EQ(Read(reader, 90, 29), body.substr(90, 10));
  EXPECT_EQ(Read(reader, 100, 1), "");

  // Bytes written through the other object show through the old window.
  Write(writer, 2 * MiB, "again");
  EXPECT_EQ(Read(reader, 2 * MiB, 8), "again");
  EXPECT_EQ(Read(reader, 2 * MiB - 2, 4), std::string(2, '\0') + "ag");  // the hole reads as zeros
  Write(writer, 50, "in-place");
  EXPECT_EQ(Read(reader, 48, 12), body.substr(48, 2) + "in-place" + body.substr(58, 2));
  (void)reader->Close();
  (void)writer->Close();
}

// Only reads of read-write objects map; a shrink drops the window and
// closing returns it.
TEST_F(FileMappingTest, WindowIsMadeByReadsAndDroppedByShrinkAndClose) {
  const std::string path = Path("w.dat");
  iObj* f = nullptr;
  iObj* ro = nullptr;
  ASSERT_EQ(OpenFile(path, true, true, &f), 0);
  Write(f, 0, Bytes(4096, 'w'));
  EXPECT_EQ(Windows(path), 0);  // writes never map
  ASSERT_EQ(OpenFile(path, false, false, &ro), 0);
  EXPECT_EQ(Read(ro, 0, 4), Bytes(4, 'w'));
  EXPECT_EQ(Windows(path), 0);  // nor do read-only objects
  EXPECT_EQ(Read(f, 0, 4), Bytes(4, 'w'));
  EXPECT_GT(Windows(path), 0);
  ASSERT_EQ(File(f)->SetSize(5000), 0);  // growing keeps it
  EXPECT_GT(Windows(path), 0);
  ASSERT_EQ(File(f)->SetSize(10), 0);
  EXPECT_EQ(Windows(path), 0);
  EXPECT_EQ(Read(f, 6, 8), Bytes(10, 'w').substr(6));
  EXPECT_GT(Windows(path), 0);
  (void)f->Close();
  EXPECT_EQ(Windows(path), 0);
  (void)ro->Close();
}

// A read-only object reads with pread: another process may shrink the
// file under it, and that must give short reads, never a fault.
TEST_F(FileMappingTest, ReadOnlyObjectSurvivesATruncationItDidNotMake) {
  const std::string path = Path("ro.dat");
  iObj* ro = nullptr;
  { std::ofstream(path, std::ios::binary) << Bytes(2 * MiB, 'x'); }
  ASSERT_EQ(OpenFile(path, false, false, &ro), 0);
  EXPECT_EQ(Read(ro, MiB + MiB / 2, 4), Bytes(2 * MiB, 'x').substr(MiB + MiB / 2, 4));
  ASSERT_EQ(::truncate(path.c_str(), 10), 0);
  EXPECT_EQ(Read(ro, MiB + MiB / 2, 4), "");
  EXPECT_EQ(Read(ro, 5, 29), Bytes(10, 'x').substr(5));
  {
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";  // and it sees what others append
  }
  EXPECT_EQ(Read(ro, 8, 29), Bytes(10, 'x').substr(8) + "more");
  (void)ro->Close();
}

// Offsets no off_t can hold are refused as pread refuses them, also where
// the window would otherwise answer.
TEST_F(FileMappingTest, OffsetsBeyondTheLargestFileOffsetFailAsBefore) {
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(Path("big.dat"), true, true, &f), 0);
  Write(f, 0, "abcdefgh");
  ASSERT_EQ(Read(f, 0, 8), "abcdefgh");
  for (uint64_t offset : {uint64_t(1) << 63, ~uint64_t(0) - 3}) {
    tessel::tResult r = 0;
    EXPECT_EQ(Read(f, offset, 8, &r), "");
    EXPECT_EQ(r, logvane::LGV_E_MEDIA_ERROR) << offset;
  }
  (void)f->Close();
}

// A fault plan hits a read that the window would serve, exactly as it hits
// a pread: the call counts, and fails or moves half.
TEST_F(FileMappingTest, FaultPlansStillHitMappedReads) {
  const std::string path = Path("fault.dat");
  iObj* f = nullptr;
  ASSERT_EQ(OpenFile(path, true, true, &f), 0);
  Write(f, 0, "0123456789abcdef");
  ASSERT_EQ(Read(f, 0, 4), "0123");  // the window exists
  ASSERT_GT(Windows(path), 0);
  struct Case {
    bool shortTransfer;
    tessel::tResult result;
    std::string bytes;
  } cases[] = {
      {false, tessel::host::ResultFromErrno(EIO), ""},
      {true, 0, "234567"},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    plan.failAt = 2;
    plan.scope = FaultPlan::FILE_IO;
    plan.shortTransfer = c.shortTransfer;
    tessel::host::SetFaultPlan(plan);
    EXPECT_EQ(Read(f, 2, 12), "23456789abcd");
    tessel::tResult r = 1;
    EXPECT_EQ(Read(f, 2, 12, &r), c.bytes) << c.shortTransfer;
    EXPECT_EQ(r, c.result) << c.shortTransfer;
    EXPECT_EQ(tessel::host::HostCallCount(), 2u);
    EXPECT_EQ(Read(f, 2, 12), "23456789abcd");  // once, not for good
  }
  tessel::host::ClearFaultPlan();
  (void)f->Close();
}

}  // namespace
}  // namespace lgvtest
