/*
 * Turns the database a user names into a spec, finds its folder and record size on disk, and opens
 * it through the session's API. ParseDatabaseSpec makes the spec; OpenDatabase and
 * OpenDatabaseToRead both pass it through ResolveDatabase first, so a missing database or a record
 * size that does not fit is refused before the service is asked to open anything. Failures are
 * reported where they are found and come back as an exit status, which callers pass on.
 */
#include "database.h"

#include <cstring>

#include <fmt/format.h>

#include "exit_codes.h"
#include "limit_setting.h"
#include "logvane/survey.h"
#include "output.h"
#include "utf16.h"

namespace lgvcli {

using logvane::survey::DatabaseRecordSize;
using logvane::survey::ReadSegmentsHeader;
using logvane::survey::RecordSizeOfSegmentFiles;
using logvane::survey::SegmentsHeader;

// Decimal for a fixed database, while its folder is in hex: index 10 has the label "10" and the
// folder "0A". FormatCursor reads the label as decimal, so the two must not be swapped.
std::string DatabaseSpec::Label() const { return dynamic ? name : std::to_string(fixedIndex); }

std::string DatabaseSpec::FolderName() const { return dynamic ? name : fmt::format("{:02X}", fixedIndex); }

// Returns the reason a name cannot be used, worded to follow "refused: ", or an empty string when
// it can. The name becomes a folder under the session's folder, so separators and dot names would
// lead elsewhere.
std::string DynamicNameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder outside the database";
  if (name.size() > 255) return "it is longer than 255 bytes";
  for (unsigned char c : name) {
    if (c == '/' || c == '\\') return "it contains a path separator";
    if (c < 0x20 || c == 0x7F) return "it contains a control character";
  }
  // The folders 00..2F belong to the fixed databases.
  if (name.size() == 2) {
    // Upper case alone is compared because FolderName writes the fixed folders that way: "2F" is
    // 47 and refused, "30" is 48 and passes. The digit checks come first so that stoul cannot
    // throw.
    auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    if (upperHex(name[0]) && upperHex(name[1]) && std::stoul(std::string(name), nullptr, 16) < 48) {
      return "it is the folder of a fixed database";
    }
  }
  // The converted text is dropped; the conversion serves as the UTF-8 check, and OpenDatabase
  // converts again when it needs the wide name.
  std::u16string wide;
  if (!Utf8ToUtf16(name, &wide)) return "it is not valid UTF-8";
  return {};
}

// A number is taken as a fixed database before names are considered, so 48 is a usage error and
// not a dynamic database called "48".
int ParseDatabaseSpec(std::string_view text, DatabaseSpec* out) {
  uint64_t number;
  if (ParseCount(text, &number)) {
    if (number >= 48) return ReportUsage(fmt::format("database {}: fixed databases are 0..47", text));
    *out = DatabaseSpec{};
    out->fixedIndex = uint32_t(number);
    return kExitOk;
  }
  std::string problem = DynamicNameProblem(text);
  if (!problem.empty()) {
    return ReportFailure(fmt::format("database name '{}' refused: {}", text, problem), logvane::LGV_E_INVALID_ARG);
  }
  *out = DatabaseSpec{};
  out->dynamic = true;
  out->name = std::string(text);
  return kExitOk;
}

namespace {

// The folder and record size of the database, by the service's own rule.
int ResolveDatabase(Session& session, const DatabaseSpec& spec, uint32_t createRecordSize, OpenedDatabase* out) {
  // The spec and folder are filled in before any check, so they are set even when the status
  // returned is a failure.
  out->spec = spec;
  out->folder = session.folder() + "/" + spec.FolderName();
  const std::string label = "database " + spec.Label();

  SegmentsHeader header = ReadSegmentsHeader(out->folder);
  // The caller's size stands unless the disk gives one. Zero means the caller does not want a
  // database created.
  uint32_t recordSize = createRecordSize;
  switch (header.state) {
    case SegmentsHeader::State::kValid:
    case SegmentsHeader::State::kDamaged: {
      // A damaged segments.dat is rebuilt by the service from the segment
      // files; the record size it then expects is theirs.
      const uint32_t held = DatabaseRecordSize(out->folder, header);
      if (held == 0) {
        // Without a size from the disk or from the caller there is nothing to rebuild with. If the
        // caller gave one, it is used and the open goes ahead.
        if (header.state == SegmentsHeader::State::kDamaged && createRecordSize == 0) {
          return ReportError(
              fmt::format("{}: {}/segments.dat is damaged and no events.dat gives the record size, so nothing was done",
                          label, out->folder));
        }
        break;
      }
      // The size on disk wins: with 512-byte records held, a request for 1024 fails, while a
      // request of 0 takes 512.
      if (createRecordSize != 0 && createRecordSize != held) {
        return ReportError(
            fmt::format("{} holds {}-byte records; --record-size {} does not fit them, so nothing was done", label,
                        held, createRecordSize));
      }
      recordSize = held;
      // The first segment id is passed on from a valid header; a damaged one may hold a wrong
      // number, so 0 is given instead.
      out->headerFirstSegment = header.state == SegmentsHeader::State::kValid ? header.firstSegmentId : 0;
      break;
    }
    // Kept apart from a missing file: the database may well exist, so this fails even when a
    // creation size was given.
    case SegmentsHeader::State::kUnreadable:
      return ReportError(
          fmt::format("{}: reading {}/segments.dat: {}", label, out->folder, std::strerror(header.errnoValue)));
    case SegmentsHeader::State::kMissing:
      if (const uint32_t held = RecordSizeOfSegmentFiles(out->folder); held != 0) {
        // segments.dat is gone but the segments are there: the service
        // rebuilds it from them (in memory only for --read-only).
        if (createRecordSize != 0 && createRecordSize != held) {
          return ReportError(
              fmt::format("{} holds {}-byte records; --record-size {} does not fit them, so nothing was done", label,
                          held, createRecordSize));
        }
        recordSize = held;
        break;
      }
      // Neither header nor usable segment files were found, so going on would mean creating the
      // database, which needs a size from the caller.
      if (createRecordSize == 0) {
        return ReportError(fmt::format("{} does not exist in {}{}", label, session.folder(),
                                       session.readOnly() ? "" : " (add creates it with --record-size)"));
      }
      break;
  }
  // Reached with 0 when a valid header gives no record size and the caller gave none either; the
  // other ways to 0 have returned above.
  if (recordSize == 0) {
    return ReportError(fmt::format("{}: {}/segments.dat gives record size 0", label, out->folder));
  }
  out->recordSize = recordSize;
  return kExitOk;
}

}  // namespace

int OpenDatabase(Session& session, const DatabaseSpec& spec, uint32_t createRecordSize, OpenedDatabase* out) {
  if (int status = ResolveDatabase(session, spec, createRecordSize, out); status != kExitOk) return status;
  const uint32_t recordSize = out->recordSize;
  logvane::tResult r;
  if (!spec.dynamic) {
    r = session.api()->OpenFixedDatabase(spec.fixedIndex, recordSize);
    // Database 0 is open from Initialize on.
    if (r == logvane::LGV_E_ALREADY_DONE) r = logvane::LGV_OK;
    if (logvane::Failed(r))
      return ReportFailure(fmt::format("OpenFixedDatabase({}, {})", spec.fixedIndex, recordSize), r);
    out->index = spec.fixedIndex;
  } else {
    std::u16string wide;
    // Checked again because a spec can be filled in without going through ParseDatabaseSpec.
    if (!Utf8ToUtf16(spec.name, &wide)) {
      return ReportFailure(fmt::format("database name '{}'", spec.name), logvane::LGV_E_INVALID_ARG);
    }
    uint32_t index = 0;
    // A dynamic database has no index of its own until this call hands one out; later calls must
    // use that index.
    r = session.api()->OpenNamedDatabase(wide.c_str(), recordSize, &index);
    if (logvane::Failed(r)) return ReportFailure(fmt::format("OpenNamedDatabase('{}', {})", spec.name, recordSize), r);
    out->index = index;
  }
  return kExitOk;
}

// A fixed database is not opened here, as its index is known from the spec. A dynamic one has to
// be opened to learn its index. The creation size is 0 in both cases, so a database that does not
// exist is an error.
int OpenDatabaseToRead(Session& session, const DatabaseSpec& spec, OpenedDatabase* out) {
  if (spec.dynamic) return OpenDatabase(session, spec, 0, out);
  if (int status = ResolveDatabase(session, spec, 0, out); status != kExitOk) return status;
  out->index = spec.fixedIndex;
  return kExitOk;
}

// Gives "/var/log" for "/var/log/05", "/" for "/05" and "." for a bare "05". A trailing slash
// would give the folder itself and not its parent, so the path must come without one.
std::string ReportFolderOf(const std::string& databaseFolder) {
  const size_t slash = databaseFolder.find_last_of('/');
  return slash == std::string::npos ? std::string(".")
         : slash == 0               ? std::string("/")
                                    : databaseFolder.substr(0, slash);
}

// The callback holds a bare pointer to the reader it is set on, so the reader must stay at the
// same address for as long as the callback may run. Messages go to stderr to keep them out of the
// command's output.
void ReportSkippedSegments(logvane::survey::SegmentReader* reader) {
  reader->OnDamagedHeader([reader](const std::string& path) {
    fmt::print(stderr, "logvane: {}: not a record file of {}-byte records; its records are skipped\n", path,
               reader->recordSize());
  });
}

}  // namespace lgvcli
