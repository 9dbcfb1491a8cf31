// Object lookups from the command line against the library's own, in one
// run: the real binary, run as a child process, beside the same lookups made
// in this process through the interface on the same folder.
//   object_cli_bench [PATHS] [RUNS]   (default 100000 paths, median of 3)
// The paths are the real list of path_list.h (/usr and /etc, sorted; its
// ASCII lines), made
// into database 1 by `find --create --input`. Rows: `find --input` (a
// lookup), `find --create --input` of the same existing paths, `name
// --input` of their ids, `objects 1` of the whole database and of a folder
// of PATHS/10; the library's FindObject and GetObjectName of every path in
// a read-only service (as the command line opens one). LOGVANE_CLI_BASE
// names an older binary, measured in the same run beside the current one,
// the two alternated run by run (its `objects` only on a folder of 1000
// paths when it is far slower).
// Per path beyond the start: the same difference of two input lengths for
// `find --input` and `name --input`, each round alternated with the
// library's run. Syscalls per path: `strace -f -c` of PATHS/10 and PATHS
// lines, the difference divided by the lines between them (for `objects`,
// the two folders' object counts).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_process.h"
#include "path_list.h"

namespace {

#ifndef LOGVANE_CLI_PATH
#define LOGVANE_CLI_PATH "logvane"
#endif

using lgvbench::Calls;
using lgvbench::Median;
using lgvbench::Run;

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }  // ASCII only

struct Binary {
  const char* label;
  std::string path;
};

std::vector<std::string> Cli(const Binary& b, const std::string& folder, std::vector<std::string> args) {
  args.insert(args.begin(), {b.path, "--folder", folder});
  return args;
}

void WriteLines(const std::string& path, const std::vector<std::string>& lines, size_t count) {
  std::ofstream out(path);
  for (size_t i = 0; i < count && i < lines.size(); ++i) out << lines[i] << '\n';
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A folder whose database 1 holds the first count paths.
void MakeFolder(const Binary& b, const std::string& folder, const std::string& input) {
  std::filesystem::remove_all(folder);
  if (Run(Cli(b, folder, {"add", "1", "--record-size", "8", "--hex", "0000000000000000"})) < 0 ||
      Run(Cli(b, folder, {"find", "1", "file", "--create", "--input", input, "-q"})) < 0) {
    std::fprintf(stderr, "cannot make %s\n", folder.c_str());
    std::exit(1);
  }
}

// The library's own lookups and names, timed without the service's start:
// each run in a fresh read-only service, as each command starts afresh.
struct InProcess {
  double find = 0, name = 0;
};

void OpenReadOnly(const std::string& folder, std::unique_ptr<logvane::Host>* host,
                  std::unique_ptr<logvane::Service>* service) {
  lgvbench::Embedded::Check(logvane::Host::Open(logvane::LinkedPlugin(), host), "Host::Open");
  lgvbench::Embedded::Check((*host)->CreateService(service, true), "CreateService");
  lgvbench::Embedded::Check((*service)->SetReportFolder(folder), "SetReportFolder");
  uint32_t readOnly = 1;
  tessel::PropTransfer p{};
  p.position = reinterpret_cast<uint8_t*>(&readOnly);
  p.bufferSize = 4;
  p.request = tessel::PROP_REQ_SET;
  lgvbench::Embedded::Check((*service)->SetProperty(logvane::PROP_READ_ONLY, &p), "SetProperty");
  lgvbench::Embedded::Check((*service)->Initialize(), "Initialize");
  lgvbench::Embedded::Check((*service)->api()->OpenFixedDatabase(1, 8), "OpenFixedDatabase");
}

InProcess MeasureLibrary(const std::string& folder, const std::vector<std::u16string>& paths, int runs) {
  std::vector<uint64_t> ids(paths.size());
  std::vector<char16_t> name(4096);
  std::vector<double> finds, names;
  for (int run = 0; run < 2 * runs; ++run) {
    // Even runs look up, odd runs name: each in a service of its own.
    std::unique_ptr<logvane::Host> host;
    std::unique_ptr<logvane::Service> service;
    OpenReadOnly(folder, &host, &service);
    logvane::iLogvane* api = service->api();
    auto t0 = std::chrono::steady_clock::now();
    if (run % 2 == 0) {
      for (size_t i = 0; i < paths.size(); ++i) {
        lgvbench::Embedded::Check(
            api->FindObject(1, 1, paths[i].data(), int32_t(paths[i].size() * 2), 0, 0, 0, 0, &ids[i]), "FindObject");
      }
    } else {
      for (uint64_t id : ids) {
        uint32_t length = 0, type = 0;
        lgvbench::Embedded::Check(api->GetObjectName(logvane::IdLow(id), logvane::IdHigh(id), name.data(),
                                                     uint32_t(name.size() * 2), &length, 0, &type),
                                  "GetObjectName");
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    (run % 2 == 0 ? finds : names).push_back(std::chrono::duration<double>(t1 - t0).count());
    (void)service->Close();
  }
  return {Median(finds), Median(names)};
}

void Row(const char* binary, const char* what, size_t count, double seconds, const char* peerName, double peerSeconds) {
  if (seconds < 0) {
    std::printf("%-8s %-32s failed\n", binary, what);
    return;
  }
  std::printf("%-8s %-32s %8.3f s %8.2f us each", binary, what, seconds, seconds / double(count) * 1e6);
  if (peerSeconds > 0) std::printf("   %.2fx %s", seconds / peerSeconds, peerName);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(__OPTIMIZE__)
  std::fprintf(stderr, "warning: this benchmark was built without optimisation; its figures say little.\n");
#endif
  const size_t wanted = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (std::getenv("LGV_BENCH_PATHS") == nullptr) setenv("LGV_BENCH_PATHS", std::to_string(wanted).c_str(), 1);
  // Lines of ASCII alone: the list widens other bytes one by one, which the
  // command line, reading UTF-8, would take as other names.
  std::vector<std::u16string> paths;
  for (const std::u16string& p : lgvbench::Paths()) {
    if (std::all_of(p.begin(), p.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; })) paths.push_back(p);
  }
  const size_t n = paths.size();
  const size_t small = std::max<size_t>(1, n / 10);
  // The older binary's objects were quadratic: it lists this many.
  const size_t tiny = std::min<size_t>(small, 1000);
  if (n < 10 || runs < 1) {
    std::fprintf(stderr, "usage: object_cli_bench [PATHS >= 10] [RUNS]\n");
    return 2;
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  lgvbench::Folder dir;
  const std::string d = dir.str();
  std::vector<std::string> lines;
  for (const auto& p : paths) lines.push_back(Narrow(p));
  WriteLines(d + "/paths.txt", lines, n);
  WriteLines(d + "/paths-small.txt", lines, small);
  WriteLines(d + "/paths-tiny.txt", lines, tiny);

  std::vector<Binary> binaries = {{"current", LOGVANE_CLI_PATH}};
  if (const char* base = std::getenv("LOGVANE_CLI_BASE"); base != nullptr && *base != 0) {
    binaries.push_back({"base", base});
  }
  // The folders are made by the current binary: the files are the same
  // bytes whichever binary makes them.
  const std::string big = d + "/big", little = d + "/small", least = d + "/tiny";
  MakeFolder(binaries[0], big, d + "/paths.txt");
  MakeFolder(binaries[0], little, d + "/paths-small.txt");
  MakeFolder(binaries[0], least, d + "/paths-tiny.txt");
  Run(Cli(binaries[0], big, {"find", "1", "file", "--input", d + "/paths.txt"}), d + "/ids.txt");
  WriteLines(d + "/ids-small.txt", ReadLines(d + "/ids.txt"), small);
  std::printf("%zu paths (%zu in the small folder), median of %d runs\n", n, small, runs);

  const InProcess library = MeasureLibrary(big, paths, runs);
  Row("library", "FindObject (fresh read-only)", n, library.find, "", 0);
  Row("library", "GetObjectName", n, library.name, "", 0);

  // Each row's runs alternate the binaries (run i of every binary, then run
  // i + 1), so that every binary sees the same load; medians per binary.
  // A binary whose `take` is false is not run for that row (-1).
  auto alternated = [&](auto&& once, const std::vector<bool>& take) {
    std::vector<std::vector<double>> t(binaries.size());
    for (int i = 0; i < runs; ++i) {
      for (size_t k = 0; k < binaries.size(); ++k) {
        if (take[k]) t[k].push_back(once(binaries[k]));
      }
    }
    std::vector<double> medians;
    for (size_t k = 0; k < binaries.size(); ++k) medians.push_back(take[k] ? Median(t[k]) : -1);
    return medians;
  };
  const std::vector<bool> every(binaries.size(), true);
  const auto find = alternated(
      [&](const Binary& b) {
        return Run(Cli(b, big, {"find", "1", "file", "--input", d + "/paths.txt", "-q"}));
      },
      every);
  const auto create = alternated(
      [&](const Binary& b) {
        return Run(Cli(b, big, {"find", "1", "file", "--create", "--input", d + "/paths.txt", "-q"}));
      },
      every);
  const auto name = alternated(
      [&](const Binary& b) {
        return Run(Cli(b, big, {"name", "--input", d + "/ids.txt"}));
      },
      every);
  const auto objectsTiny = alternated(
      [&](const Binary& b) {
        return Run(Cli(b, least, {"objects", "1"}), d + "/out.txt");
      },
      every);
  // Far slower than linear: the larger folders would take hours.
  std::vector<bool> linear;
  for (size_t k = 0; k < binaries.size(); ++k)
    linear.push_back(objectsTiny[k] / double(tiny) <= 20 * find[k] / double(n));
  const auto objectsSmall = alternated(
      [&](const Binary& b) {
        return Run(Cli(b, little, {"objects", "1"}), d + "/out.txt");
      },
      linear);
  const auto objects = alternated(
      [&](const Binary& b) {
        return Run(Cli(b, big, {"objects", "1"}), d + "/out.txt");
      },
      linear);
  for (size_t k = 0; k < binaries.size(); ++k) {
    const char* label = binaries[k].label;
    Row(label, "find --input -q", n, find[k], "library FindObject", library.find);
    Row(label, "find --create --input (existing)", n, create[k], "library FindObject", library.find);
    Row(label, "name --input", n, name[k], "library GetObjectName", library.name);
    Row(label, "objects 1 (tiny folder)", tiny, objectsTiny[k], "", 0);
    if (!linear[k]) {
      std::printf("%-8s %-32s skipped: %.0fx the lookup per object on the tiny folder\n", label, "objects 1",
                  objectsTiny[k] / double(tiny) / (find[k] / double(n)));
      continue;
    }
    Row(label, "objects 1 (small folder)", small, objectsSmall[k], "", 0);
    Row(label, "objects 1", n, objects[k], "find --input", find[k]);
  }

  // Per path beyond the start: the difference of PATHS and PATHS/10 lines
  // per line between them, so the process's start (a few ms, the same for
  // any input) is left out; each round alternates the command with the
  // library's own run of the same lookups, so both see the same load.
  std::printf("per path beyond the start (%zu and %zu lines, the difference per line), alternated, median of %d:\n",
              small, n, runs);
  for (const Binary& b : binaries) {
    std::vector<double> libFind, libName, cliFind, cliName;
    for (int i = 0; i < runs; ++i) {
      const InProcess lib = MeasureLibrary(big, paths, 1);
      libFind.push_back(lib.find / double(n));
      libName.push_back(lib.name / double(n));
      const double findAll = Run(Cli(b, big, {"find", "1", "file", "--input", d + "/paths.txt", "-q"}));
      const double findFew = Run(Cli(b, big, {"find", "1", "file", "--input", d + "/paths-small.txt", "-q"}));
      cliFind.push_back((findAll - findFew) / double(n - small));
      const double nameAll = Run(Cli(b, big, {"name", "--input", d + "/ids.txt"}));
      const double nameFew = Run(Cli(b, big, {"name", "--input", d + "/ids-small.txt"}));
      cliName.push_back((nameAll - nameFew) / double(n - small));
    }
    std::printf("%-8s %-32s %8.3f us   library %.3f us   %.2fx\n", b.label, "find --input -q", Median(cliFind) * 1e6,
                Median(libFind) * 1e6, Median(cliFind) / Median(libFind));
    std::printf("%-8s %-32s %8.3f us   library %.3f us   %.2fx\n", b.label, "name --input", Median(cliName) * 1e6,
                Median(libName) * 1e6, Median(cliName) / Median(libName));
  }

  std::printf("syscalls per path (strace -f -c of %zu and %zu lines, the difference per line):\n", small, n);
  for (const Binary& b : binaries) {
    struct Case {
      const char* what;
      std::vector<std::string> few, all;
    };
    const Case cases[] = {
        {"find --input -q",
         {"find", "1", "file", "--input", d + "/paths-small.txt", "-q"},
         {"find", "1", "file", "--input", d + "/paths.txt", "-q"}},
        {"find --create --input",
         {"find", "1", "file", "--create", "--input", d + "/paths-small.txt", "-q"},
         {"find", "1", "file", "--create", "--input", d + "/paths.txt", "-q"}},
        {"name --input", {"name", "--input", d + "/ids-small.txt"}, {"name", "--input", d + "/ids.txt"}},
    };
    for (const Case& c : cases) {
      const uint64_t few = Calls(d, Cli(b, big, c.few), "/dev/null");
      const uint64_t all = Calls(d, Cli(b, big, c.all), "/dev/null");
      std::printf("%-8s %-32s %.3f\n", b.label, c.what, (double(all) - double(few)) / double(n - small));
    }
    if (b.label == std::string("base")) {
      // The tiny folder alone: every call per object of it.
      const uint64_t calls = Calls(d, Cli(b, least, {"objects", "1"}), "/dev/null");
      std::printf("%-8s %-32s %.3f (tiny folder, every call per object)\n", b.label, "objects 1",
                  double(calls) / double(tiny));
      continue;
    }
    const uint64_t few = Calls(d, Cli(b, little, {"objects", "1"}), "/dev/null");
    const uint64_t all = Calls(d, Cli(b, big, {"objects", "1"}), "/dev/null");
    std::printf("%-8s %-32s %.3f\n", b.label, "objects 1", (double(all) - double(few)) / double(n - small));
  }
  return 0;
}
