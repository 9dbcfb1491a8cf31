// Appending one planned message to the central folder: an event's record
// with its objects found or made in the central database, or a gap record.

#include <chrono>

#include <fmt/format.h>

#include "collect/central_source.h"
#include "collect/central_store.h"
#include "collect/gap_record.h"
#include "logvane/record_layout_file.h"
#include "record_layout.h"
#include "utf16.h"

namespace lgvcli::collect {
namespace {

// Names compare as they are: the central folder holds names of many hosts,
// and folding case would make two names of a case-sensitive system one.
constexpr uint32_t kClearFoldCase = 0x100u << 16;

uint32_t SegmentOf(uint64_t id) { return uint32_t(id >> 32) & 0xFFFFFFu; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t NowAsFileTime() {
  constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return uint64_t(ns.count()) / 100 + kUnixEpochAsFileTime;
}

}  // namespace

bool CentralStore::FindName(uint32_t database, uint32_t type, const std::string& name, uint64_t* id, std::string* error,
                            logvane::tResult* code) {
  std::u16string wide;
  if (!Utf8ToUtf16(name, &wide) || wide.empty()) {
    *id = 0;  // no name to find: the field names no object
    return true;
  }
  *code =
      session_.api()->FindObject(database, type, wide.data(), int32_t(wide.size() * 2), 1, kClearFoldCase, 0, 0, id);
  if (logvane::Failed(*code)) {
    *error = fmt::format("FindObject({}, type {}, '{}')", database, type, name);
    return false;
  }
  return true;
}

bool CentralStore::RemapObjects(Source* s, const ShippedMessage& m, std::string* error, logvane::tResult* code) {
  for (const ObjectField& f : m.objects) {
    uint64_t id = 0;
    if (f.name) {
      objectKey_.assign(reinterpret_cast<const char*>(&f.type), sizeof f.type);
      objectKey_.append(*f.name);
      auto it = s->objects.find(objectKey_);
      if (it != s->objects.end()) {
        id = it->second;
      } else {
        if (!FindName(s->db.index, f.type, *f.name, &id, error, code)) return false;
        if (id != 0) s->objects.emplace(objectKey_, id);
      }
    }
    Put64(record_.data() + f.offset, id);
  }
  return true;
}

// The record's objects are found in the newest segment; an AddEvent that
// rotates puts the record in the next one, whose objects are then found
// again and the record overwritten with them before it is acknowledged, so
// that retention never strands a record's names.
bool CentralStore::StoreEvent(Source* s, const ShippedMessage& m, std::string* error, logvane::tResult* code) {
  if (m.layoutText != nullptr && *m.layoutText != s->layoutText) {
    // In the grammar version its text needs (named values are version 2).
    if (!WriteLayoutFile(session_.folder(), s->name, *m.layout, error)) {
      *code = logvane::LGV_E_WRITE_FAILED;
      return false;
    }
    s->layoutText = *m.layoutText;
  }
  record_.assign(m.record.begin(), m.record.end());
  if (!RemapObjects(s, m, error, code)) return false;
  uint64_t eventId = 0;
  *code = session_.api()->AddEvent(s->db.index, record_.data(), uint32_t(record_.size()), &eventId);
  if (logvane::Failed(*code)) {
    *error = fmt::format("AddEvent({})", s->name);
    return false;
  }
  const uint32_t segment = SegmentOf(eventId);
  if (segment != s->objectSegment) {
    s->objects.clear();
    s->objectSegment = segment;
    bool stale = false;
    for (const ObjectField& f : m.objects) {
      uint64_t id = 0;
      for (int k = 7; k >= 0; --k) id = id << 8 | record_[f.offset + uint32_t(k)];
      stale = stale || (id != 0 && SegmentOf(id) != segment);
    }
    if (stale) {
      if (!RemapObjects(s, m, error, code)) return false;
      *code = session_.api()->UpdateEvent(logvane::IdLow(eventId), logvane::IdHigh(eventId), record_.data(),
                                          uint32_t(record_.size()));
      if (logvane::Failed(*code)) {
        *error = fmt::format("UpdateEvent({})", s->name);
        return false;
      }
    }
  }
  s->tail = DatabaseTail{segment, uint64_t(logvane::IdLow(eventId)) + 1};
  s->state.stored.Add(m.position);
  ++counts_.records;
  return true;
}

bool CentralStore::StoreGap(Source* s, const ShippedMessage& m, std::string* error, logvane::tResult* code) {
  if (int status = OpenGaps(); status != 0) {
    *error = fmt::format("opening database {}", kGapsDatabase);
    *code = logvane::LGV_E_UNEXPECTED;
    return false;
  }
  uint8_t rec[kGapRecordSize] = {};
  Put64(rec + kGapOffTime, NowAsFileTime());
  Put32(rec + kGapOffFirstSegment, m.firstSegment);
  Put32(rec + kGapOffLastSegment, m.lastSegment);
  Put32(rec + kGapOffResumeSegment, m.position.segment);
  rec[kGapOffExact] = m.exact ? 1 : 0;
  rec[kGapOffKind] = kGapKind;
  Put64(rec + kGapOffLost, m.lost);
  Put32(rec + kGapOffAfterSegment, m.after ? m.after->segment : kGapNone);
  Put32(rec + kGapOffAfterIndex, m.after ? uint32_t(m.after->index) : kGapNone);
  Put64(rec + kGapOffResumeCreated, m.position.created);
  uint64_t eventId = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint64_t source = 0;
    if (!FindName(gaps_->index, kSourceObjectType, s->name, &source, error, code)) return false;
    Put64(rec + kGapOffSource, source);
    *code = attempt == 0
                ? session_.api()->AddEvent(gaps_->index, rec, kGapRecordSize, &eventId)
                : session_.api()->UpdateEvent(logvane::IdLow(eventId), logvane::IdHigh(eventId), rec, kGapRecordSize);
    if (logvane::Failed(*code)) {
      *error = fmt::format("{}({})", attempt == 0 ? "AddEvent" : "UpdateEvent", kGapsDatabase);
      return false;
    }
    if (SegmentOf(source) == SegmentOf(eventId)) break;
  }
  storedGaps_.insert({s->name, FormatPosition(m.position)});
  s->state.stored.Add(m.position);
  ++counts_.gaps;
  return true;
}

}  // namespace lgvcli::collect
