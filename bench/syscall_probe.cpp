// Runs one scenario of the other benchmarks n times after its set-up, so
// that the system calls per operation can be counted by difference of two
// run lengths:
//   strace -f -c -o a.txt syscall_probe rotate 1000
//   strace -f -c -o b.txt syscall_probe rotate 11000
// (b - a) / 10000 is the count per operation; the set-up is the same in
// both and cancels. The probe ends without closing or removing anything
// (the folder stays under $LOGVANE_BENCH_DIR for the caller to remove), so
// that teardown, which grows with the count, is not counted. Scenarios:
//   append   AddEvent to one segment
//   batch    AddEvents of 64 records to one segment (COUNT calls)
//   batch-rotate  AddEvents of 64 records with segment-events=1,000
//   rotate   AddEvent with segment-events=100 on 10,000 segments of 100
//   create   AddEvent with segment-events=1 (one new segment each)
//   drop     AddEvent with segment-events=100 and total-events=200 (a
//            rotation and a drop every 100)
//   readid   one record by (segment, index) out of 10,000 segments, each
//            read once before
//   readend  the last 1,000 records of 10,000 segments
//   batches  1,000 records from a random ordinal of 10,000 segments
// and readid-ro, readend-ro, batches-ro: the same through an inspection
// (a read-only service).

#include <cstdlib>
#include <cstring>
#include <random>

#include "bench_support.h"

namespace {

using lgvbench::kRecordSize;
using lgvbench::Record;

int Usage() {
  std::fprintf(stderr,
               "usage: syscall_probe "
               "append|batch|batch-rotate|rotate|create|drop|readid[-ro]|readend[-ro]|batches[-ro] COUNT\n");
  return 2;
}

void AppendBatches(lgvbench::Embedded& lgv, uint64_t calls) {
  constexpr uint32_t kBatch = 64;
  std::vector<uint64_t> ids(kBatch);
  for (uint64_t k = 0; k < calls; ++k) {
    lgvbench::Embedded::Check(
        lgv.batch()->AddEvents(1, Record((k * kBatch) % 4096), kRecordSize, kBatch, ids.data(), nullptr), "AddEvents");
  }
}

void Append(lgvbench::Embedded& lgv, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t id;
    lgvbench::Embedded::Check(lgv.api()->AddEvent(1, Record(i), kRecordSize, &id), "AddEvent");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return Usage();
  const std::string kind = argv[1];
  const uint64_t n = std::strtoull(argv[2], nullptr, 10);
  std::mt19937 rng{uint32_t(lgvbench::kSeed)};
  if (kind == "batch" || kind == "batch-rotate") {
    lgvbench::Folder folder;
    lgvbench::Embedded lgv(folder.str());
    lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(1, kRecordSize), "OpenFixedDatabase");
    if (kind == "batch-rotate")
      lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(1, logvane::LIMIT_SEGMENT_EVENTS, 1000, 0), "limit");
    AppendBatches(lgv, n);
    std::_Exit(0);
  }
  if (kind == "append" || kind == "create" || kind == "drop") {
    const std::string& what = kind;
    lgvbench::Folder folder;
    lgvbench::Embedded lgv(folder.str());
    lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(1, kRecordSize), "OpenFixedDatabase");
    if (what != "append") {
      lgvbench::Embedded::Check(
          lgv.api()->SetDatabaseLimit(1, logvane::LIMIT_SEGMENT_EVENTS, what == "create" ? 1 : 100, 0), "limit");
    }
    if (what == "drop") {
      lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(1, logvane::LIMIT_TOTAL_EVENTS, 200, 0), "limit");
      Append(lgv, 300);  // past the first drop
    }
    Append(lgv, n);
    std::_Exit(0);
  }
  lgvbench::SegmentsFolder folder(10000, 100);
  std::string what = argv[1];
  const bool readOnly = what.size() > 3 && what.compare(what.size() - 3, 3, "-ro") == 0;
  if (readOnly) what.resize(what.size() - 3);
  lgvbench::Embedded lgv(folder.path(), readOnly);
  lgvbench::Embedded::Check(lgv.api()->OpenFixedDatabase(1, kRecordSize), "OpenFixedDatabase");
  std::vector<uint8_t> buffer(1000 * kRecordSize);
  if (what == "rotate") {
    lgvbench::Embedded::Check(lgv.api()->SetDatabaseLimit(1, logvane::LIMIT_SEGMENT_EVENTS, 100, 0), "limit");
    Append(lgv, n);
    std::_Exit(0);
  }
  if (what == "readid") {
    for (uint32_t s = 1; s <= 10000; ++s) {
      uint32_t got = 0;
      (void)lgv.api()->GetEvents(1, 0, s, buffer.data(), kRecordSize, 1, &got, nullptr);
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    uint32_t got = 0;
    logvane::tResult r;
    if (what == "readid") {
      r = lgv.api()->GetEvents(1, rng() % 100, 1 + rng() % 10000, buffer.data(), kRecordSize, 1, &got, nullptr);
    } else if (what == "readend") {
      r = lgv.api()->GetEvents(1, uint32_t(-1000), 0xFFFFFFFF, buffer.data(), uint32_t(buffer.size()), 1000, &got,
                               nullptr);
    } else if (what == "batches") {
      r = lgv.api()->GetEvents(1, rng() % (1000000 - 1000), 0, buffer.data(), uint32_t(buffer.size()), 1000, &got,
                               nullptr);
    } else {
      return Usage();
    }
    lgvbench::Embedded::Check(r, "GetEvents");
  }
  std::_Exit(0);
}
