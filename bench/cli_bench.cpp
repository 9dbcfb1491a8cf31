// The command line against the bytes it moves: the real binary, run as a
// child process with its output in a file, beside cat of the same bytes in
// the same run, each run of a command followed by one of cat: the medians
// of both and of the per-run ratios:
//   cli_bench [RECORDS] [RUNS] [RECORD_SIZE]   (default 1000000, 3 and 94)
// add --input FILE with --quiet, --ids FILE and ids on stdout; events -n all
// in hex and JSON. With LGV_BENCH_STRACE=1 it also counts system calls per
// record by `strace -f -c` of two input sizes (RECORDS/10 and RECORDS), the
// difference divided by the records between them. LOGVANE_CLI names
// another binary to measure (an older build, for a before-and-after).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_process.h"

namespace {

#ifndef LOGVANE_CLI_PATH
#define LOGVANE_CLI_PATH "logvane"
#endif

using lgvbench::Calls;
using lgvbench::Run;

std::string CliPath() {
  const char* path = std::getenv("LOGVANE_CLI");
  return path != nullptr && *path != 0 ? path : LOGVANE_CLI_PATH;
}

std::vector<std::string> Cli(const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {CliPath(), "--folder", folder});
  return args;
}

uint32_t gRecordSize = lgvbench::kRecordSize;

void WriteInput(const std::string& path, uint64_t records) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> record(gRecordSize);
  for (uint64_t i = 0; i < records; ++i) {
    for (uint32_t b = 0; b < gRecordSize; ++b) record[b] = char(lgvbench::Record(i)[b % lgvbench::kRecordSize]);
    out.write(record.data(), std::streamsize(record.size()));
  }
}

// One row: the command's median time and rate, cat's median time over the
// same bytes, and the median of the per-run ratios (each run of the
// command is followed by a run of cat).
void Row(const char* what, uint64_t records, const lgvbench::Paired& p, uint64_t bytes) {
  if (p.subject < 0) {
    std::printf("%-34s failed\n", what);
    return;
  }
  std::printf("%-34s %8.3f s %7.2f M records/s %9.1f MB  cat %.3f s  (%.2fx cat)\n", what, p.subject,
              double(records) / p.subject / 1e6, double(bytes) / 1e6, p.peer, p.ratio);
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__OPTIMIZE__)
  std::fprintf(stderr, "warning: cli_bench was built without optimisation; build with -DCMAKE_BUILD_TYPE=Release\n");
#endif
  const uint64_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (argc > 3) gRecordSize = uint32_t(std::strtoul(argv[3], nullptr, 10));
  if (records < 10 || runs < 1 || gRecordSize == 0) {
    std::fprintf(stderr, "usage: cli_bench [RECORDS >= 10] [RUNS] [RECORD_SIZE]\n");
    return 2;
  }
  lgvbench::Folder dir;
  const std::string input = dir.str() + "/input.bin";
  const std::string ids = dir.str() + "/ids.txt";
  const std::string out = dir.str() + "/out.txt";
  const std::string copy = dir.str() + "/copy.bin";
  WriteInput(input, records);
  const uint64_t inputBytes = records * gRecordSize;
  std::printf("%llu records of %u bytes, median of %d runs alternated with cat, %s\n", (unsigned long long)records,
              gRecordSize, runs, CliPath().c_str());

  // cat of the bytes each command moves runs right after each run of it.
  const auto catInput = [&] { return Run({"cat", input}, copy); };
  struct AddCase {
    const char* what;
    std::vector<std::string> extra;
    std::string outPath;
  };
  const AddCase adds[] = {{"add --input FILE --quiet", {"--quiet"}, "/dev/null"},
                          {"add --input FILE --ids FILE", {"--ids", ids}, "/dev/null"},
                          {"add --input FILE > FILE", {}, out}};
  const std::string db = dir.str() + "/db";
  for (const AddCase& c : adds) {
    const lgvbench::Paired p = lgvbench::Alternate(
        runs,
        [&] {
          std::filesystem::remove_all(db);
          std::vector<std::string> args =
              Cli(db, {"add", "1", "--record-size", std::to_string(gRecordSize), "--input", input});
          args.insert(args.end(), c.extra.begin(), c.extra.end());
          return Run(args, c.outPath);
        },
        catInput);
    Row(c.what, records, p, inputBytes);
  }
  // The folder of the last add stays for the reads; cat copies what the
  // read printed (the same bytes out), made once before the runs.
  for (const char* format : {"hex", "json"}) {
    const std::string printed = dir.str() + "/printed." + format;
    if (Run(Cli(db, {"events", "1", "-n", "all", "-o", format}), printed) < 0) {
      Row(format, records, lgvbench::Paired{}, 0);
      continue;
    }
    const uint64_t bytes = std::filesystem::file_size(printed);
    const lgvbench::Paired p = lgvbench::Alternate(
        runs,
        [&] {
          return Run(Cli(db, {"events", "1", "-n", "all", "-o", format}), out);
        },
        [&] {
          return Run({"cat", printed}, copy);
        });
    Row(format == std::string("hex") ? "events -n all (hex) > FILE" : "events -n all -o json > FILE", records, p,
        bytes);
  }

  const char* strace = std::getenv("LGV_BENCH_STRACE");
  if (strace == nullptr || std::string(strace) != "1") return 0;
  const uint64_t small = std::max<uint64_t>(1, records / 10);
  const std::string smallInput = dir.str() + "/small.bin";
  WriteInput(smallInput, small);
  const std::string smallDb = dir.str() + "/small";
  const std::string bigDb = dir.str() + "/big";
  auto add = [&](const std::string& folder, const std::string& in, std::vector<std::string> extra,
                 const std::string& o) {
    std::filesystem::remove_all(folder);
    std::vector<std::string> args =
        Cli(folder, {"add", "1", "--record-size", std::to_string(gRecordSize), "--input", in});
    args.insert(args.end(), extra.begin(), extra.end());
    return Calls(dir.str(), args, o);
  };
  const double span = double(records - small);
  for (const AddCase& c : adds) {
    uint64_t a = add(smallDb, smallInput, c.extra, c.outPath);
    uint64_t b = add(bigDb, input, c.extra, c.outPath);
    std::printf("%-34s %.4f syscalls per record\n", c.what, (double(b) - double(a)) / span);
  }
  for (const char* format : {"hex", "json"}) {
    uint64_t a = Calls(dir.str(), Cli(smallDb, {"events", "1", "-n", "all", "-o", format}), out);
    uint64_t b = Calls(dir.str(), Cli(bigDb, {"events", "1", "-n", "all", "-o", format}), out);
    std::printf("events -n all -o %-17s %.4f syscalls per record\n", format, (double(b) - double(a)) / span);
  }
  return 0;
}
