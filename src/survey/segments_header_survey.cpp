// The record size of a database as its files say it, read-only
// (include/logvane/survey.h: ReadSegmentsHeader, DatabaseRecordSize). The
// decision is record_size_rule's, the one the service's open makes.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "events/record_size_rule.h"
#include "events/segments_format.h"
#include "logvane/survey.h"
#include "storage/own_files.h"
#include "storage/record_file_format.h"
#include "survey/segment_ids.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

namespace sf = lgv::segments_format;

// The ids of the folder's live %08X_events.dat names, ascending.
// What could be read: a folder that cannot be listed gives no ids.
std::vector<uint32_t> EventsIds(int dirfd) {
  std::vector<uint32_t> ids;
  (void)ListSegmentIds(dirfd, SegmentIdsOf::kLiveEvents, 0, &ids);
  return ids;
}

// sizeOf for record_size_rule: the record size segment id's events.dat
// header gives, 0 when none.
auto HeaderReader(int dirfd, bool borneOut = false) {
  return [dirfd, borneOut](uint32_t id) -> uint32_t {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_events.dat", id);
    uint8_t h[lgv::record_file_format::HEADER_SIZE];
    uint64_t size = 0;
    if (ReadExactAt(dirfd, name, 0, h, sizeof h, &size) != ssize_t(sizeof h)) return 0;
    return borneOut ? lgv::record_size_rule::RecordSizeOfEventsFile(h, size)
                    : lgv::record_size_rule::RecordSizeOfEventsHeader(h);
  };
}

}  // namespace

SegmentsHeader ReadSegmentsHeader(const std::string& databaseFolder) {
  SegmentsHeader h;
  const std::string path = databaseFolder + "/segments.dat";
  Fd file = OpenRegularAt(AT_FDCWD, path.c_str());
  if (!file) {
    h.errnoValue = errno;
    h.state = errno == ENOENT ? SegmentsHeader::State::kMissing : SegmentsHeader::State::kUnreadable;
    return h;
  }
  uint8_t bytes[sf::SIZE];
  const ssize_t got = ReadAll(file.get(), 0, bytes, sizeof bytes);
  if (got < 0) {
    h.errnoValue = errno;
    h.state = SegmentsHeader::State::kUnreadable;
    return h;
  }
  const sf::Header decoded = sf::Decode(bytes);
  if (got != ssize_t(sizeof bytes) || !lgv::record_size_rule::HeaderIsValid(decoded)) {
    h.state = SegmentsHeader::State::kDamaged;
    return h;
  }
  h.firstSegmentId = decoded.firstSegmentId;
  h.recordSize = decoded.recordSize;
  h.state = SegmentsHeader::State::kValid;
  return h;
}

uint32_t RecordSizeOfSegmentFiles(const std::string& databaseFolder) {
  Fd dir(::open(databaseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return 0;
  return lgv::record_size_rule::MostCommon(EventsIds(dir.get()), HeaderReader(dir.get()));
}

uint32_t DatabaseRecordSize(const std::string& databaseFolder, const SegmentsHeader& header) {
  const bool valid = header.state == SegmentsHeader::State::kValid;
  Fd dir(::open(databaseFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return valid ? header.recordSize : 0;
  return lgv::record_size_rule::Held(valid, header.recordSize, EventsIds(dir.get()), HeaderReader(dir.get()),
                                     HeaderReader(dir.get(), true));
}

}  // namespace logvane::survey
