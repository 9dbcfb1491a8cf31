#include "format_targets.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "exercise.h"
#include "report_template.h"
#include "scratch_folder.h"

namespace lgvfuzz {
namespace {

// Segment 3 is database 5's newest, the one a writer appends to and whose
// dictionary it grows; segments 1 and 2 are only read (and dropped by
// retention). Each format is tried in the global dictionary too.
constexpr const char* kSegmentsPlaces[] = {"05/segments.dat", "fuzzdyn/segments.dat"};
constexpr const char* kRecordPlaces[] = {"05/00000003_events.dat", "05/00000001_events.dat", "05/00000003_objid.dat",
                                         "g_objid.dat"};
constexpr const char* kIndexPlaces[] = {"g_objbt.dat", "05/00000003_objbt.dat"};
constexpr const char* kDataPlaces[] = {"g_objdt.dat", "05/00000002_objdt.dat"};

constexpr FormatTarget kTargets[] = {
    {"segments", "SDBH", kSegmentsPlaces},
    {"record_file", "PLDB", kRecordPlaces},
    {"index", "ODBT", kIndexPlaces},
    {"data", "ODBO", kDataPlaces},
};

bool WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = static_cast<const char*>(data);
  bool ok = true;
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return ::close(fd) == 0 && ok;
}

// Lays the template into folder with place holding the input instead.
bool Lay(const std::filesystem::path& folder, const char* place, const uint8_t* data, size_t size) {
  const ReportTemplate& t = Template();
  std::error_code ec;
  for (const auto& [path, bytes] : t.files) {
    if (path == place) continue;
    const std::filesystem::path target = folder / path;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (!WriteFile(target, bytes.data(), bytes.size())) return false;
  }
  const std::filesystem::path target = folder / place;
  std::filesystem::create_directories(target.parent_path(), ec);
  return WriteFile(target, data, size);
}

// Whether the input, at place, is damage. A segments.dat that is a sound
// header with the database's record size but other segment ids is a header
// the engine may take at its word (it is what retention writes); anything
// else at a segments.dat place, and any input at another place, is damage.
bool IsDamage(const FormatTarget& target, const char* place, const uint8_t* data, size_t size) {
  if (std::string_view(target.name) != "segments") return true;
  const std::string& sound = Template().files.at(place);
  if (size != sound.size() || std::memcmp(data, sound.data(), 4) != 0) return true;
  return std::memcmp(data + 8, sound.data() + 8, 4) != 0;
}

}  // namespace

std::span<const FormatTarget> FormatTargets() { return kTargets; }

const FormatTarget* FindFormatTarget(std::string_view name) {
  for (const FormatTarget& t : kTargets) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

int RunFormatInput(const FormatTarget& target, const uint8_t* data, size_t size) {
  const ReportTemplate& t = Template();
  if (!t.ok) {
    std::fprintf(stderr, "lgvfuzz: the engine could not make the template report folder\n");
    std::abort();
  }
  for (const char* place : target.places) {
    if (t.files.count(place) == 0) {
      std::fprintf(stderr, "lgvfuzz: the template has no %s\n", place);
      std::abort();
    }
    // A folder that cannot be made or laid out is a broken set-up, never an
    // input to pass over: a run that skipped every input would find nothing.
    cScratchFolder folder;
    if (folder.path().empty()) {
      std::fprintf(stderr, "lgvfuzz: no scratch folder could be made for %s: %s\n", place, std::strerror(errno));
      std::abort();
    }
    if (!Lay(folder.path(), place, data, size)) {
      std::fprintf(stderr, "lgvfuzz: %s: the report folder could not be laid out\n", folder.str().c_str());
      std::abort();
    }
    ExerciseFolder(folder.str(), Damage{place, IsDamage(target, place, data, size)});
  }
  return 0;
}

}  // namespace lgvfuzz
