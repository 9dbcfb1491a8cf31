// verify: every file of a report folder checked against its format, without
// writing a byte (include/logvane/survey.h).
//
// What counts as damage: what the engine's own open would repair, set
// aside or refuse, and what no writer of this engine leaves behind (a tree
// link off the grid, a name past the data end, a hash that is not the hash
// of its name). What does not: a trailing partial record (an append cut
// short, overwritten by the next one), orphan records and nodes (an insert
// cut short), zero-filled padding records, and set-aside copies, which are
// kept evidence of damage already handled.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "dictionary/data_format.h"
#include "dictionary/object_record.h"
#include "events/segments_format.h"
#include "logvane/survey.h"
#include "storage/record_file_format.h"
#include "storage/utf8.h"
#include "survey/dictionary_survey.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

using lgv::segments_format::GetU32;

constexpr size_t kBlock = 1 << 20;

std::string Octal(uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

class cVerifier {
 public:
  cVerifier(const VerifyOptions& options, VerifyReport* report) : options_(options), report_(report) {}

  void Progress(uint64_t bytes) {
    report_->bytesChecked += bytes;
    if (options_.progress) options_.progress(report_->bytesChecked, total_);
  }
  void SetTotal(uint64_t total) { total_ = total; }

  void Add(const std::string& file, uint64_t offset, std::string what) {
    report_->problems.push_back(Problem{file, offset, std::move(what)});
  }

  void FileModes(const std::string& folder, const std::vector<FileEntry>& files, const std::string& label) {
    for (const FileEntry& f : files) {
      if (f.setAside) {
        FileEntry kept = f;
        kept.name = label.empty() ? f.name : label + "/" + f.name;
        report_->setAside.push_back(kept);
        continue;
      }
      if (!f.own) continue;
      if (f.standIn) {
        FileEntry kept = f;
        kept.name = label.empty() ? f.name : label + "/" + f.name;
        report_->standIns.push_back(kept);
      }
      ++report_->filesChecked;
      // Only the owner reads and writes an own file: a bit for the group or
      // others lets them in, an execute bit makes data a program.
      if ((f.mode & 077) != 0) {
        Add(folder + "/" + f.name, 0, "mode " + Octal(f.mode) + " lets others in (0600 expected)");
      } else if ((f.mode & 0100) != 0) {
        Add(folder + "/" + f.name, 0, "mode " + Octal(f.mode) + " makes the file executable (0600 expected)");
      }
    }
  }

  void FolderMode(const std::string& path, uint32_t mode) {
    if ((mode & 077) != 0) Add(path, 0, "folder mode " + Octal(mode) + " lets others in (0700 expected)");
  }

  void Dictionary(const DictionaryFiles& dict, bool beingMade = false) {
    std::vector<Problem> problems;
    uint64_t bytes = 0;
    cDictionaryCheck check(dict, beingMade);
    check.Run(&problems, &bytes);
    report_->objectsChecked += check.RecordCount();
    for (Problem& p : problems) report_->problems.push_back(std::move(p));
    Progress(bytes);
  }

  void Events(const DatabaseEntry& db, const SegmentEntry& s, bool beingMade) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_events.dat", s.id);
    const std::string path = db.path + "/" + name;
    bool notRegular = false;
    Fd f = OpenRegularAt(AT_FDCWD, path.c_str(), &notRegular);
    if (!f) {
      if (errno == ENOENT) {
        // The newest segment's files appear one after another while the
        // writer makes it (a writer that dies there has its next one make
        // the segment afresh): not damage, however long the writer takes.
        if (beingMade) return;
        return Missing(db, s);
      }
      return Add(path, 0, notRegular ? "not a regular file" : "cannot be opened");
    }
    std::unique_ptr<uint8_t[]> block(new uint8_t[kBlock]);
    ssize_t n = ReadAll(f.get(), 0, block.get(), kBlock);
    if (n < 0) return Add(path, 0, "cannot be read");
    if (n < ssize_t(lgv::record_file_format::HEADER_SIZE)) {
      // The newest segment's events.dat before its header is written.
      if (!beingMade) Add(path, 0, "shorter than its 12-byte header");
      return Progress(uint64_t(n));
    }
    const uint32_t magic = GetU32(block.get() + lgv::record_file_format::OFFSET_MAGIC);
    const uint32_t header = GetU32(block.get() + lgv::record_file_format::OFFSET_HEADER_SIZE);
    const uint32_t size = GetU32(block.get() + lgv::record_file_format::OFFSET_RECORD_SIZE);
    if (magic != lgv::record_file_format::MAGIC) {
      char text[64];
      std::snprintf(text, sizeof text, "magic is 0x%08X, not \"PLDB\"", magic);
      Add(path, lgv::record_file_format::OFFSET_MAGIC, text);
    } else if (header != lgv::record_file_format::HEADER_SIZE) {
      Add(path, lgv::record_file_format::OFFSET_HEADER_SIZE, "header size " + std::to_string(header) + ", not 12");
    } else if (db.recordSize != 0 && size != db.recordSize) {
      Add(path, lgv::record_file_format::OFFSET_RECORD_SIZE,
          "record size " + std::to_string(size) + ", the database's is " + std::to_string(db.recordSize));
    }
    // Every byte is read: records carry no checksum, but a file the disk
    // cannot give back is damage all the same.
    uint64_t at = uint64_t(n);
    Progress(uint64_t(n));
    while (n == ssize_t(kBlock)) {
      n = ReadAll(f.get(), at, block.get(), kBlock);
      if (n < 0) return Add(path, at, "cannot be read");
      at += uint64_t(n);
      Progress(uint64_t(n));
    }
  }

  void Missing(const DatabaseEntry& db, const SegmentEntry& s) {
    char live[32];
    std::snprintf(live, sizeof live, "%08X_events.dat", s.id);
    const bool keptCopy = std::any_of(s.files.begin(), s.files.end(), [&](const FileEntry& f) {
      return f.setAside && f.name.compare(0, std::char_traits<char>::length(live), live) == 0;
    });
    // A set-aside events.dat is the evidence of why it is gone: the segment
    // was failed by the engine on purpose and is not damage found now.
    if (!keptCopy) Add(db.path + "/" + live, 0, "missing: the segment's other files are there");
  }

  // Live files at the top of the folder that no writer made as a segment:
  // the engine passes over them and leaves them as they are. Dictionary
  // files without an events.dat are what a listing beside a writer that is
  // making the newest segment can show (a folder listing is no snapshot),
  // so only a look-alike events.dat is named.
  void NoSegment(const DatabaseEntry& db, const SegmentEntry& s) {
    if (!s.hasEvents) return;
    for (const FileEntry& f : s.files) {
      if (f.setAside) continue;
      Add(db.path + "/" + f.name, 0, "no segment of the database: above its newest one, and no writer made it");
    }
  }

  // Whether segment id's events.dat is a regular file of the folder now.
  static bool EventsFileExists(const std::string& folder, uint32_t id) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08X_events.dat", id);
    struct stat st {};
    return ::lstat((folder + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  void Header(const DatabaseEntry& db) {
    const std::string path = db.path + "/segments.dat";
    auto it = std::find_if(db.otherFiles.begin(), db.otherFiles.end(),
                           [](const FileEntry& f) { return f.name == "segments.dat"; });
    if (it == db.otherFiles.end()) return Add(path, 0, "missing");
    Fd f = OpenRegularAt(AT_FDCWD, path.c_str());
    uint8_t h[lgv::segments_format::SIZE + 1];
    const ssize_t n = f ? ReadAll(f.get(), 0, h, sizeof h) : -1;
    if (n < 0) return Add(path, 0, "cannot be read");
    Progress(uint64_t(n));
    if (n < ssize_t(lgv::segments_format::SIZE)) return Add(path, 0, "shorter than its 12 bytes");
    if (n > ssize_t(lgv::segments_format::SIZE))
      Add(path, lgv::segments_format::SIZE, "bytes after the 12-byte header");
    const uint32_t magic = GetU32(h + lgv::segments_format::OFFSET_MAGIC);
    const uint32_t first = GetU32(h + lgv::segments_format::OFFSET_FIRST_SEGMENT_ID);
    const uint32_t size = GetU32(h + lgv::segments_format::OFFSET_RECORD_SIZE);
    if (magic != lgv::segments_format::MAGIC) {
      char text[64];
      std::snprintf(text, sizeof text, "magic is 0x%08X, not \"SDBH\"", magic);
      return Add(path, lgv::segments_format::OFFSET_MAGIC, text);
    }
    if (size == 0 || size > lgv::segments_format::MAX_RECORD_SIZE) {
      Add(path, lgv::segments_format::OFFSET_RECORD_SIZE, "record size " + std::to_string(size) + " out of range");
    }
    // The segment list against the files: the first id names a segment with
    // files or lies below the newest; the events.dat headers agree on the size.
    uint32_t highest = db.segments.empty() ? 0 : db.segments.back().id;
    // The folder was listed before the header was read: a writer that made
    // segment `first` and dropped the older ones in between leaves a header
    // above the listing. Only a first segment that has no events.dat now
    // is damage.
    if (first != 0 && first > highest && highest != 0 && !EventsFileExists(db.path, first)) {
      Add(path, lgv::segments_format::OFFSET_FIRST_SEGMENT_ID,
          "first segment " + std::to_string(first) + " lies above every segment with files (newest " +
              std::to_string(highest) + ")");
    }
    unsigned disagree = 0;
    unsigned withHeader = 0;
    for (const SegmentEntry& s : db.segments) {
      if (s.recordSize == 0) continue;
      ++withHeader;
      if (s.recordSize != size) ++disagree;
    }
    if (withHeader != 0 && disagree * 2 > withHeader) {
      Add(path, lgv::segments_format::OFFSET_RECORD_SIZE,
          "record size " + std::to_string(size) + " contradicts most events.dat headers");
    }
  }

  void Database(const DatabaseEntry& db) {
    FolderMode(db.path, db.mode);
    FileModes(db.path, db.otherFiles, db.name);
    Header(db);
    // The newest segment, which a writer may be making now; files at the
    // top that are no segment are checked as what they are.
    const SegmentEntry* newest = nullptr;
    for (const SegmentEntry& s : db.segments) {
      if (!s.noSegment) newest = &s;
    }
    for (const SegmentEntry& s : db.segments) {
      FileModes(db.path, s.files, db.name);
      const bool anyLive = std::any_of(s.files.begin(), s.files.end(), [](const FileEntry& f) { return !f.setAside; });
      if (!anyLive) continue;  // only evidence left of this segment
      if (s.noSegment) {
        NoSegment(db, s);
        continue;
      }
      const bool beingMade = &s == newest && s.records == 0;
      Confirmed(
          [&] {
            Events(db, s, beingMade);
            Dictionary(SegmentDictionary(db, s.id), beingMade);
          },
          [&] { return Dropped(db, s); });
    }
  }

  // Runs check; when it finds problems, runs it once more a moment later
  // and keeps only what both runs found. Beside a live writer a listing is
  // no snapshot: a file read while the writer extends it (a node allocated
  // past the length read, a header not yet written in a segment being
  // made) can show for an instant what the writer's order never leaves
  // behind. Damage at rest reads the same twice. gone: the checked files
  // were removed meanwhile, so there is nothing left to judge.
  template <typename Check, typename Gone>
  void Confirmed(Check check, Gone gone) {
    const size_t before = report_->problems.size();
    check();
    if (report_->problems.size() == before) return;
    if (gone()) {
      report_->problems.resize(before);
      return;
    }
    std::vector<Problem> first(report_->problems.begin() + long(before), report_->problems.end());
    report_->problems.resize(before);
    const uint64_t bytes = report_->bytesChecked;
    const uint64_t files = report_->filesChecked;
    ::usleep(20000);
    check();
    report_->bytesChecked = bytes;
    report_->filesChecked = files;
    std::vector<Problem> second(report_->problems.begin() + long(before), report_->problems.end());
    report_->problems.resize(before);
    if (gone()) return;
    for (Problem& p : second) {
      const bool again = std::any_of(first.begin(), first.end(), [&](const Problem& q) {
        return q.file == p.file && q.offset == p.offset && q.what == p.what;
      });
      if (again) report_->problems.push_back(std::move(p));
    }
  }

  // A live file listed at the start is gone now. Verify removes nothing, so
  // a writer took it on purpose: retention or a purge dropping the segment
  // (file by file), or the set-aside of a file it judged damaged.
  static bool Dropped(const DatabaseEntry& db, const SegmentEntry& s) {
    Fd dir(::open(db.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return true;
    for (const FileEntry& f : s.files) {
      struct stat st {};
      if (!f.setAside && ::fstatat(dir.get(), f.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return true;
    }
    return false;
  }

 private:
  const VerifyOptions& options_;
  VerifyReport* report_;
  uint64_t total_ = 0;
};

}  // namespace

tResult Verify(const std::string& reportFolder, const VerifyOptions& options, VerifyReport* out) {
  *out = VerifyReport{};
  FolderEntry folder;
  if (tResult r = ListFolder(reportFolder, true, &folder); Failed(r)) return r;
  std::vector<const DatabaseEntry*> chosen;
  for (const DatabaseEntry& db : folder.databases) {
    if (options.allDatabases ||
        std::find(options.databases.begin(), options.databases.end(), db.name) != options.databases.end()) {
      chosen.push_back(&db);
    }
  }
  uint64_t total = options.global ? folder.globalBytes : 0;
  for (const DatabaseEntry* db : chosen) total += db->bytes;
  cVerifier verifier(options, out);
  verifier.SetTotal(total);
  if (options.global) {
    verifier.FolderMode(folder.path, folder.mode);
    verifier.FileModes(folder.path, folder.globalFiles, "");
    verifier.Confirmed([&] { verifier.Dictionary(GlobalDictionary(reportFolder)); }, [] { return false; });
  }
  for (const DatabaseEntry* db : chosen) verifier.Database(*db);
  return LGV_OK;
}

}  // namespace logvane::survey
