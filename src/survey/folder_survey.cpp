// Listing a report folder for inspection (include/logvane/survey.h): the
// folders, files and segments as they are on disk, read without writing.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "events/planted_ids.h"
#include "events/record_size_rule.h"
#include "events/segment_ring.h"
#include "events/segments_format.h"
#include "logvane/survey.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"
#include "survey/segment_ids.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

// ListFolder splits the report folder's regular files into the engine-wide g_ files and the rest,
// then hands each subfolder to ListDatabase, which decides whether it is a database and fills its
// entry. There the steps build on each other: files are grouped by segment id, the ids put in ring
// order, the ids without a segment marked, and only then are record sizes and counts worked out.
// ReadRecords stands apart: it takes a filled DatabaseEntry and relies on its path and recordSize.
bool HasLiveEvents(const std::map<uint32_t, SegmentEntry>& segments, uint32_t id) {
  char events[32];
  std::snprintf(events, sizeof events, "%08X_events.dat", id);
  // at() throws for an id that is not a key, so ids must come from this same map.
  const std::vector<FileEntry>& files = segments.at(id).files;
  return std::any_of(files.begin(), files.end(), [&](const FileEntry& f) { return f.name == events; });
}

// The ids of segments in the order of the segments: ascending, or in ring
// order when they went on below after the last id (events/segment_ring.h),
// as the engine's open and the readers' listing order them.
std::vector<uint32_t> RingIds(int dirfd, const std::map<uint32_t, SegmentEntry>& segments, uint32_t firstId) {
  std::vector<uint32_t> ids;
  // The map iterates in ascending order, so WrapStart gets the ids sorted as numbers; they are put
  // in ring order only afterwards.
  for (const auto& [id, s] : segments) ids.push_back(id);
  const size_t start = lgv::segment_ring::WrapStart(
      ids, firstId, [&](uint32_t id) { return HasLiveEvents(segments, id); },
      [dirfd](uint32_t id) { return EventsBirthNanosAt(dirfd, id); });
  lgv::segment_ring::ToRingOrder(&ids, start);
  return ids;
}

// Marks the ids at the top (of ids, in ring order) that hold no segment a
// writer made (events/planted_ids.h), as the engine's open and the readers'
// listing leave them out.
void MarkNoSegments(const std::vector<uint32_t>& ids, std::map<uint32_t, SegmentEntry>* segments) {
  auto liveEvents = [segments](uint32_t id) { return HasLiveEvents(*segments, id); };
  auto whole = [segments](uint32_t id) {
    // Each file adds the bit of its kind, so an id is whole once the union covers every kind,
    // whatever the order or repetition of files.
    unsigned kinds = 0;
    for (const FileEntry& f : segments->at(id).files) kinds |= lgv::SegmentFileKindOfOwnName(f.name.c_str());
    return kinds == lgv::SEGMENT_KINDS_ALL;
  };
  const size_t planted = lgv::planted_ids::NoSegmentsAtTop(ids, liveEvents, whole);
  // planted counts from the end of the ring order: with ids 5, 6, 9 and planted 1, only index 2 is
  // visited and 9 is marked.
  for (size_t i = ids.size() - planted; i < ids.size(); ++i) (*segments)[ids[i]].noSegment = true;
}

// Two uppercase hex digits below 0x30 give a fixed index: "2F" is 2 * 16 + 15 = 47, while "30"
// (48), "2f" and "5" all give -1, which ListDatabase takes to mean a dynamic database.
int FixedIndexOf(const std::string& name) {
  auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
  if (name.size() != 2 || hex(name[0]) < 0 || hex(name[1]) < 0) return -1;
  int index = hex(name[0]) * 16 + hex(name[1]);
  return index < 48 ? index : -1;
}

bool IsSetAsideName(const std::string& name) {
  return lgv::IsOwnFileName(name.c_str()) && !lgv::IsLiveOwnFileName(name.c_str());
}

// Every regular file of the folder open as dirfd, by name.
tResult ListFiles(int dirfd, std::vector<FileEntry>* files, std::vector<std::string>* subfolders) {
  // closedir closes the descriptor its stream was made from, so the stream gets a duplicate and
  // the caller's dirfd stays usable. Both share one read position, hence the rewind below:
  // ListDatabase may list the same dirfd twice, and the second pass would otherwise start at the
  // end.
  int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return LGV_E_READ_FAILED;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dup), &::closedir);
  // A failed fdopendir has not taken over the descriptor, so it must be closed by hand here.
  if (!dir) {
    ::close(dup);
    return LGV_E_READ_FAILED;
  }
  ::rewinddir(dir.get());
  for (;;) {
    errno = 0;  // readdir tells its end from its failure only by errno
    dirent* e = ::readdir(dir.get());
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone while listed
    if (S_ISDIR(st.st_mode)) {
      if (subfolders) subfolders->push_back(name);
      continue;
    }
    // Links were examined as links, not as their targets, so they drop out here together with
    // FIFOs, sockets and devices; a link to a folder is no subfolder either.
    if (!S_ISREG(st.st_mode)) continue;
    FileEntry f;
    f.name = name;
    f.bytes = uint64_t(st.st_size);
    f.mode = uint32_t(st.st_mode & 07777);
    f.own = lgv::IsOwnFileName(name.c_str());
    f.kept = lgv::IsKeptFileName(name.c_str());
    f.setAside = IsSetAsideName(name);
    files->push_back(std::move(f));
  }
  // The loop ends right after the readdir that returned null, so errno is still that call's.
  // Entries gathered before a failure stay in *files.
  if (errno != 0) return LGV_E_READ_FAILED;  // a listing cut short is no shorter answer
  std::sort(files->begin(), files->end(), [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
  // ListFolder keeps this order for the dynamic databases, which it does not sort again.
  if (subfolders) std::sort(subfolders->begin(), subfolders->end());
  return LGV_OK;
}

// Falls back to the modification time where the file system reports no birth time, so the result
// can then move with later writes; 0 means the file could not be examined.
int64_t CreationSeconds(int dirfd, const char* name) {
  struct statx sx {};
  if (::statx(dirfd, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return 0;
  return (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
}

// A folder that is no database is not an error: the result is LGV_OK with *isDatabase false.
// Totals and lists are added to, so *db must come in fresh.
tResult ListDatabase(int parentfd, const std::string& reportFolder, const std::string& name, bool withSegments,
                     DatabaseEntry* db, bool* isDatabase) {
  *isDatabase = false;
  Fd dir(::openat(parentfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return LGV_OK;  // not a folder we may read: not a database
  struct stat st {};
  std::vector<FileEntry> files;
  if (::fstatat(dir.get(), "segments.dat", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    // Without segments.dat a folder is still a database when it holds
    // segment files of ours: the service rebuilds the list from them.
    if (Failed(ListFiles(dir.get(), &files, nullptr))) return LGV_OK;
    // own covers set-aside files too, so a folder left with nothing but set-aside segment files
    // still counts as a database.
    const bool segmentFiles = std::any_of(files.begin(), files.end(), [](const FileEntry& f) {
      return f.own && lgv::SegmentIdOfOwnName(f.name.c_str()) != 0;
    });
    if (!segmentFiles) return LGV_OK;
    // ListFiles appends, so without this the listing below would enter each file twice and double
    // the byte totals.
    files.clear();
  }
  *isDatabase = true;
  struct stat dst {};
  if (::fstat(dir.get(), &dst) == 0) db->mode = uint32_t(dst.st_mode & 07777);
  db->name = name;
  db->path = reportFolder + "/" + name;
  int index = FixedIndexOf(name);
  db->dynamic = index < 0;
  db->fixedIndex = index < 0 ? 0 : uint32_t(index);

  uint8_t header[lgv::segments_format::SIZE];
  // A missing or short segments.dat leaves the header fields at their defaults. firstSegment is
  // stored even from an invalid header, so it may be used only together with headerValid.
  if (ReadExactAt(dir.get(), "segments.dat", 0, header, sizeof header) == sizeof header) {
    const lgv::segments_format::Header h = lgv::segments_format::Decode(header);
    db->firstSegment = h.firstSegmentId;
    db->headerValid = lgv::record_size_rule::HeaderIsValid(h);
    if (db->headerValid) db->recordSize = h.recordSize;
  }

  if (tResult r = ListFiles(dir.get(), &files, nullptr); Failed(r)) return r;
  std::map<uint32_t, SegmentEntry> segments;
  for (FileEntry& f : files) {
    const uint32_t id = lgv::SegmentIdOfOwnName(f.name.c_str());
    // The chain puts each file's bytes in exactly one total, and kept is tested first, so it wins
    // over the other marks.
    if (f.kept) {
      db->keptBytes += f.bytes;
    } else if (!f.own) {
      db->foreignBytes += f.bytes;
    } else if (f.setAside) {
      db->setAsideBytes += f.bytes;
    } else {
      db->bytes += f.bytes;
    }
    if (id == 0) {
      db->otherFiles.push_back(f);
      continue;
    }
    // A set-aside file creates the entry as well, so a segment can be listed without a live events
    // file.
    SegmentEntry& s = segments[id];
    s.id = id;
    (f.setAside ? s.setAsideBytes : s.bytes) += f.bytes;
    s.files.push_back(f);
  }

  // An id from a header that did not validate is not passed on; 0 goes in its place.
  const std::vector<uint32_t> ring = RingIds(dir.get(), segments, db->headerValid ? db->firstSegment : 0);
  MarkNoSegments(ring, &segments);
  std::vector<uint32_t> withEvents;  // ids with a live events.dat, ascending
  for (auto& [id, s] : segments) {
    char events[32];
    std::snprintf(events, sizeof events, "%08X_events.dat", id);
    auto live = std::find_if(s.files.begin(), s.files.end(), [&](const FileEntry& f) { return f.name == events; });
    // Without a live events file the segment keeps its default creation time and record size, and
    // has no say in the common record size.
    if (live == s.files.end()) continue;
    s.hasEvents = true;
    // The empty events.dat the engine leaves in place of a set-aside one.
    const bool copyKept = std::any_of(s.files.begin(), s.files.end(), [&](const FileEntry& f) {
      return f.setAside && f.name.compare(0, std::strlen(events), events) == 0;
    });
    // Both conditions are needed: a header-only file with no set-aside copy beside it is just a
    // segment without records yet.
    live->standIn = copyKept && live->bytes == lgv::record_file_format::HEADER_SIZE;
    s.created = CreationSeconds(dir.get(), events);
    // Ids marked as no segment are kept out, so their headers cannot sway the record size chosen
    // below.
    if (!s.noSegment) withEvents.push_back(id);
    uint8_t h[lgv::record_file_format::HEADER_SIZE];
    if (ReadExactAt(dir.get(), events, 0, h, sizeof h) == sizeof h) {
      s.recordSize = lgv::record_size_rule::RecordSizeOfEventsHeader(h);
    }
  }
  // Must follow the loop above, which read each segment's own record size from its events header.
  if (!db->headerValid) {
    // The size the service's open would take from the files.
    db->recordSize =
        lgv::record_size_rule::MostCommon(withEvents, [&segments](uint32_t id) { return segments[id].recordSize; });
  }
  // Without withSegments the segment list stays empty and the database's record total is not
  // counted, though the byte totals are complete.
  if (withSegments) {
    for (uint32_t id : ring) {
      SegmentEntry& s = segments[id];
      // The name is compared from position 9, past eight hex digits and the underscore, and to its
      // end, so a set-aside name with a suffix does not match.
      auto live = std::find_if(s.files.begin(), s.files.end(), [&](const FileEntry& f) {
        return f.name.size() > 9 && f.name.compare(9, std::string::npos, "events.dat") == 0;
      });
      // Records are counted in the database's record size, as the service counts them.
      const uint32_t size = db->recordSize;
      // A zero size would divide by zero, and a file shorter than the header would wrap the
      // unsigned subtraction below.
      if (s.hasEvents && !s.noSegment && live != s.files.end() && size != 0 &&
          live->bytes >= lgv::record_file_format::HEADER_SIZE) {
        // A partly written last record is not counted: 250 bytes after the header at record size
        // 100 give 2.
        s.records = (live->bytes - lgv::record_file_format::HEADER_SIZE) / size;
      }
      db->records += s.records;
      // The move empties the map's entry, so this comes last; each id occurs once in the ring.
      db->segments.push_back(std::move(s));
    }
  }
  return LGV_OK;
}

}  // namespace

tResult ListFolder(const std::string& reportFolder, bool withSegments, FolderEntry* out) {
  *out = FolderEntry{};
  out->path = reportFolder;
  Fd dir(::open(reportFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // errno is read at once, before another call can change it.
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? LGV_E_NOT_FOUND : LGV_E_READ_FAILED;
  struct stat st {};
  if (::fstat(dir.get(), &st) == 0) out->mode = uint32_t(st.st_mode & 07777);
  std::vector<FileEntry> files;
  std::vector<std::string> subfolders;
  if (tResult r = ListFiles(dir.get(), &files, &subfolders); Failed(r)) return r;
  for (FileEntry& f : files) {
    // Engine files without the g_ prefix land among the other files here, beside foreign ones.
    if (!f.own || f.name.rfind("g_", 0) != 0) {
      out->otherBytes += f.bytes;
      out->otherFiles.push_back(f);
      continue;
    }
    (f.setAside ? out->globalSetAsideBytes : out->globalBytes) += f.bytes;
    out->globalFiles.push_back(f);
  }
  std::vector<DatabaseEntry> fixed;
  std::vector<DatabaseEntry> dynamic;
  for (const std::string& name : subfolders) {
    DatabaseEntry db;
    bool isDatabase = false;
    // One database that fails to list fails the whole call; *out then holds the folder's files but
    // no databases, as these are moved in only after the loop.
    if (tResult r = ListDatabase(dir.get(), reportFolder, name, withSegments, &db, &isDatabase); Failed(r)) return r;
    if (!isDatabase) continue;
    (db.dynamic ? dynamic : fixed).push_back(std::move(db));
  }
  // Fixed databases come first, by index, and the dynamic ones follow in name order.
  std::sort(fixed.begin(), fixed.end(), [](const auto& a, const auto& b) { return a.fixedIndex < b.fixedIndex; });
  out->databases = std::move(fixed);
  for (DatabaseEntry& db : dynamic) out->databases.push_back(std::move(db));
  return LGV_OK;
}

// Reads up to count records starting at index first. *got may be smaller than count near the end
// of the segment, and is 0 with *out empty on failure before the read.
tResult ReadRecords(const DatabaseEntry& db, uint32_t segmentId, uint64_t first, uint32_t count,
                    std::vector<uint8_t>* out, uint32_t* got) {
  *got = 0;
  out->clear();
  if (db.recordSize == 0) return LGV_E_DAMAGED;
  char events[32];
  std::snprintf(events, sizeof events, "%08X_events.dat", segmentId);
  Fd dir(::open(db.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return LGV_E_NOT_FOUND;
  Fd file = OpenRegularAt(dir.get(), events);
  if (!file) return errno == ENOENT ? LGV_E_NOT_FOUND : LGV_E_READ_FAILED;
  struct stat st {};
  // The size is taken afresh from the open file, since the segment may have grown or been cut
  // since the database was listed.
  if (::fstat(file.get(), &st) != 0) return LGV_E_READ_FAILED;
  const uint64_t size = uint64_t(st.st_size);
  const uint64_t records =
      size < lgv::record_file_format::HEADER_SIZE ? 0 : (size - lgv::record_file_format::HEADER_SIZE) / db.recordSize;
  // Ensures the subtraction below cannot wrap. An empty segment fails here even for first 0.
  if (first >= records) return LGV_E_INDEX_BEYOND_RECORDS;
  // With 10 records, first 8 and count 5, n is 2.
  const uint64_t n = std::min<uint64_t>(count, records - first);
  out->resize(n * db.recordSize);
  const ssize_t read =
      ReadAll(file.get(), lgv::record_file_format::HEADER_SIZE + first * db.recordSize, out->data(), out->size());
  if (read < 0) return LGV_E_READ_FAILED;
  *got = uint32_t(uint64_t(read) / db.recordSize);
  // The file can shrink between the size check and the read, so the buffer is cut to the whole
  // records that arrived: 250 bytes at record size 100 leave 2 records and 200 bytes.
  out->resize(uint64_t(*got) * db.recordSize);
  return LGV_OK;
}

}  // namespace logvane::survey
