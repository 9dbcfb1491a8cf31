// lgv_fuzz_seeds OUTDIR: writes the seed corpus of every fuzz target,
// OUTDIR/<target>/<template>-<place>, from the files the engine made in the
// template folders (populated and fresh). Fails when the engine cannot make
// them or a file at a target's place is not of the target's format: a
// target that fuzzed the wrong file would pass silently for ever.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "format_targets.h"
#include "report_template.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  int written = 0;
  for (const bool fresh : {false, true}) {
    const lgvfuzz::ReportTemplate& t = lgvfuzz::Template(fresh);
    if (!t.ok) {
      std::fprintf(stderr, "the engine could not make the %s template\n", fresh ? "fresh" : "populated");
      return 1;
    }
    for (const lgvfuzz::FormatTarget& target : lgvfuzz::FormatTargets()) {
      const std::filesystem::path folder = out / target.name;
      std::error_code ec;
      std::filesystem::create_directories(folder, ec);
      for (const char* place : target.places) {
        auto it = t.files.find(place);
        if (it == t.files.end() && fresh) {
          // The fresh folder has only segment 1: its file of the same kind.
          std::string first = place;
          const size_t prefix = first.find('/') + 1;
          if (first.size() > prefix + 9 && first[prefix + 8] == '_') first.replace(prefix, 8, "00000001");
          it = t.files.find(first);
        }
        if (it == t.files.end()) {
          std::fprintf(stderr, "%s: the %s template has no %s\n", target.name, fresh ? "fresh" : "populated", place);
          return 1;
        }
        if (it->second.compare(0, target.magic.size(), target.magic) != 0) {
          std::fprintf(stderr, "%s: %s does not start with \"%.*s\"\n", target.name, place,
                       static_cast<int>(target.magic.size()), target.magic.data());
          return 1;
        }
        std::string name = std::string(fresh ? "fresh-" : "full-") + place;
        for (char& c : name) {
          if (c == '/') c = '_';
        }
        std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
        file.write(it->second.data(), static_cast<std::streamsize>(it->second.size()));
        if (!file) {
          std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
          return 1;
        }
        ++written;
      }
    }
  }
  std::printf("%d seeds written to %s\n", written, out.c_str());
  return 0;
}
