#include "collect/central_store.h"

#include "collect/central_source.h"

#include <optional>

#include <fmt/format.h>

#include "collect/gap_record.h"
#include "exit_codes.h"
#include "logvane/collect_source_file.h"
#include "logvane/constants.h"
#include "logvane/record_layout_file.h"
#include "logvane/survey.h"
#include "object_database.h"
#include "output.h"
#include "record_layout.h"
#include "utf16.h"

namespace lgvcli::collect {

namespace {

using logvane::survey::SegmentInfo;
using logvane::survey::SegmentReader;

// Records of a database after a tail (what was appended after it), and the
// tail it has now.
bool RecordsAfter(const std::string& folder, uint32_t recordSize, const DatabaseTail& tail, uint64_t* after,
                  DatabaseTail* now, std::string* error) {
  SegmentReader reader(folder, recordSize);
  std::vector<SegmentInfo> segments;
  if (logvane::Failed(reader.List(&segments, error))) return false;
  *after = 0;
  *now = DatabaseTail{};
  for (const SegmentInfo& s : segments) {
    if (s.id > tail.segment) *after += s.count;
    if (s.id == tail.segment && s.count > tail.count) *after += s.count - tail.count;
    *now = DatabaseTail{s.id, s.count};
  }
  return true;
}

uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// The folder's record size for a database, 0 when it has none yet.
uint32_t HeldRecordSize(const std::string& folder) {
  logvane::survey::SegmentsHeader header = logvane::survey::ReadSegmentsHeader(folder);
  if (header.state == logvane::survey::SegmentsHeader::State::kMissing) {
    return logvane::survey::RecordSizeOfSegmentFiles(folder);
  }
  return logvane::survey::DatabaseRecordSize(folder, header);
}

}  // namespace

CentralStore::CentralStore(Session& session, std::vector<LimitSetting> limits, RecordedLimits recorded)
    : session_(session), limits_(std::move(limits)), recorded_(std::move(recorded)) {}

CentralStore::~CentralStore() = default;

namespace {

bool SameDatabase(const SourceDatabase& a, const SourceDatabase& b) {
  return a.dynamic == b.dynamic && (a.dynamic ? a.name == b.name : a.fixedIndex == b.fixedIndex);
}

}  // namespace

CentralStore::Source* CentralStore::SourceOf(const ShippedMessage& m, std::string* why, int* status) {
  // The source of the message before, nearly always.
  Source* s = lastSource_;
  if (s != nullptr && s->state.host == m.host && SameDatabase(s->state.database, m.database) &&
      (s->open || m.kind != ShippedMessage::Kind::kEvent)) {
    return s;
  }
  std::string name;
  if (!CentralDatabaseName(m.host, m.database, &name, why)) return nullptr;
  s = nullptr;
  if (auto it = sources_.find(name); it != sources_.end()) s = it->second.get();
  if (s == nullptr || (!s->open && m.kind == ShippedMessage::Kind::kEvent)) {
    *status = OpenSource(m, name, &s, why);
    if (*status != kExitOk) return nullptr;
    if (s == nullptr) return nullptr;  // *why says why
  }
  lastSource_ = s;
  return s;
}

CentralStore::Verdict CentralStore::Classify(ShippedMessage& m, std::string* why, int* status) {
  *status = kExitOk;
  Source* s = SourceOf(m, why, status);
  if (s == nullptr) return Verdict::kForeign;
  const std::string& name = s->name;
  if (m.kind == ShippedMessage::Kind::kEvent && m.record.size() != s->db.recordSize) {
    *why = fmt::format("a {}-byte record; database {} holds {}-byte records", m.record.size(), name, s->db.recordSize);
    return Verdict::kForeign;
  }
  if (!s->counted) {
    counts_.sources.insert(name);
    s->counted = true;
  }
  const bool gapStored =
      m.kind == ShippedMessage::Kind::kGap && storedGaps_.count({name, FormatPosition(m.position)}) != 0;
  if (s->planned.Holds(m.position) || gapStored) {
    ++counts_.duplicates;
    return Verdict::kDuplicate;
  }
  s->planned.Add(m.position);
  s->touched = true;
  if (m.kind == ShippedMessage::Kind::kEvent) s->batch.push_back(m.position);
  // Slots are kept from batch to batch: the message's buffers and the
  // slot's trade places, so that neither is allocated again.
  if (plannedCount_ == planned_.size()) planned_.emplace_back();
  Planned& p = planned_[plannedCount_++];
  p.source = s;
  std::swap(p.message, m);
  return Verdict::kStore;
}

// Finds the source's database (made when missing, for an event) and its
// source file; a batch a killed run left pending is resolved first.
// *out null with *why: the message does not fit the database.
int CentralStore::OpenSource(const ShippedMessage& m, const std::string& name, Source** out, std::string* why) {
  *out = nullptr;
  auto& slot = sources_[name];
  if (!slot) {
    slot = std::make_unique<Source>();
    slot->name = name;
    slot->state.host = m.host;
    slot->state.database = m.database;
  }
  Source* s = slot.get();
  const std::string folder = session_.folder() + "/" + name;
  const uint32_t held = HeldRecordSize(folder);
  if (held == 0 && m.kind == ShippedMessage::Kind::kGap) {
    *out = s;  // no records yet: the gap needs no database of the source
    return kExitOk;
  }
  const uint32_t size = held != 0 ? held : uint32_t(m.record.size());
  if (m.kind == ShippedMessage::Kind::kEvent && m.record.size() != size) {
    *why = fmt::format("a {}-byte record; database {} holds {}-byte records", m.record.size(), name, size);
    return kExitOk;
  }
  DatabaseSpec spec;
  spec.dynamic = true;
  spec.name = name;
  if (int status = OpenDatabase(session_, spec, size, &s->db); status != kExitOk) return status;
  s->open = true;
  session_.MarkKept();
  if (int status = ApplyLimits(s->db); status != kExitOk) return status;
  if (int status = Recover(s); status != kExitOk) return status;
  *out = s;
  return kExitOk;
}

// Reads the source file and settles what a killed run left pending: the
// records found after its tail are the first of its pending list.
int CentralStore::Recover(Source* s) {
  std::string error;
  bool exists = false;
  SourceState state;
  if (!ReadSourceState(s->db.folder, &state, &exists, &error)) return ReportError(error);
  uint64_t after = 0;
  if (!RecordsAfter(s->db.folder, s->db.recordSize, exists ? state.tail : DatabaseTail{}, &after, &s->tail, &error)) {
    return ReportError(error);
  }
  if (exists) {
    if (state.host != s->state.host || state.database.Label() != s->state.database.Label()) {
      return ReportError(fmt::format("{} names host '{}' and database {}, not the source of {}",
                                     logvane::SourceFilePath(s->db.folder), state.host, state.database.Label(),
                                     s->name));
    }
    if (!state.pending.empty()) {
      state.Resolve(after);
      if (!WriteSourceState(session_.folder(), s->name, state, &error)) return ReportError(error);
    }
    // A gap stored before the database was there keeps its place.
    state.stored.Merge(s->state.stored);
    s->state = std::move(state);
  } else if (!WriteSourceState(session_.folder(), s->name, s->state, &error)) {
    return ReportError(error);
  }
  s->planned.Merge(s->state.stored);
  std::string line;
  bool layout = false;
  if (logvane::Succeeded(logvane::ReadRecordLayout(s->db.folder, &line, &layout, &error)) && layout) {
    s->layoutText = line;
  }
  return kExitOk;
}

// Limits for a database as it is opened: the folder's byte budget is the
// service's (it counts every database); the rest hold for each database.
int CentralStore::ApplyLimits(const OpenedDatabase& db) {
  for (const LimitSetting& l : limits_) {
    const uint32_t target = l.serviceWide ? logvane::ALL_DATABASES : db.index;
    logvane::tResult r = session_.api()->SetDatabaseLimit(target, l.type, uint32_t(l.value), uint32_t(l.value >> 32));
    if (logvane::Failed(r)) return ReportFailure(fmt::format("SetDatabaseLimit({}, {})", l.name, l.value), r);
  }
  std::string error;
  if (!SaveRecordedLimits(session_.folder(), db.spec.FolderName(), recorded_, &error)) return ReportError(error);
  return kExitOk;
}

// The gaps database, its layout, and the gaps it holds (so that a gap
// stored by a killed run is not stored again when it comes back).
int CentralStore::OpenGaps() {
  if (gaps_) return kExitOk;
  auto db = std::make_unique<OpenedDatabase>();
  DatabaseSpec spec;
  spec.dynamic = true;
  spec.name = kGapsDatabase;
  if (int status = OpenDatabase(session_, spec, kGapRecordSize, db.get()); status != kExitOk) return status;
  if (db->recordSize != kGapRecordSize) {
    return ReportError(fmt::format("database {} holds {}-byte records, not the {}-byte gap records", kGapsDatabase,
                                   db->recordSize, kGapRecordSize));
  }
  std::string error;
  RecordLayout layout;
  if (!ParseLayout(kGapLayout, kGapRecordSize, &layout, &error)) return ReportError("gap layout: " + error);
  if (!WriteLayoutFile(session_.folder(), kGapsDatabase, layout, &error)) return ReportError(error);
  if (int status = ApplyLimits(*db); status != kExitOk) return status;
  SegmentReader reader(db->folder, kGapRecordSize);
  std::vector<SegmentInfo> segments;
  if (logvane::Failed(reader.List(&segments, &error))) return ReportError(error);
  std::vector<uint8_t> buf(kGapRecordSize);
  for (const SegmentInfo& seg : segments) {
    for (uint32_t i = 0; i < seg.count; ++i) {
      uint32_t got = 0;
      if (logvane::Failed(reader.Read(seg.id, i, 1, buf.data(), &got, &error))) return ReportError(error);
      if (got != 1) break;
      const uint64_t stored = Get64(buf.data() + kGapOffSource);
      // Ids carry the index of the run that stored them: ask with this one's.
      const uint64_t id = (stored & 0x00FFFFFFFFFFFFFFull) | uint64_t(db->index) << 56;
      std::u16string name;
      if (stored == 0 || logvane::Failed(ReadObjectName(session_.api(), id, &name, nullptr))) continue;
      SourcePosition p{Get32(buf.data() + kGapOffResumeSegment), SourcePosition::kBeforeFirst,
                       Get64(buf.data() + kGapOffResumeCreated)};
      storedGaps_.insert({Utf16ToUtf8(name), FormatPosition(p)});
    }
  }
  gaps_ = std::move(db);
  session_.MarkKept();
  return kExitOk;
}

bool CentralStore::BeginBatch(std::string* error) {
  for (auto& [name, s] : sources_) {
    if (s->batch.empty()) continue;
    SourceState pending = s->state;
    pending.tail = s->tail;
    pending.pending = s->batch;
    if (!WriteSourceState(session_.folder(), name, pending, error)) return false;
    s->unsaved = false;
  }
  return true;
}

bool CentralStore::SaveStates(std::string* error) {
  for (auto& [name, s] : sources_) {
    if (!s->unsaved) continue;
    if (!WriteSourceState(session_.folder(), name, s->state, error)) return false;
    s->unsaved = false;
  }
  return true;
}

bool CentralStore::StoreNext(std::string* error, logvane::tResult* code) {
  *code = logvane::LGV_OK;
  Planned& p = planned_[next_];
  const bool ok = p.message.kind == ShippedMessage::Kind::kEvent ? StoreEvent(p.source, p.message, error, code)
                                                                 : StoreGap(p.source, p.message, error, code);
  if (ok) ++next_;
  return ok;
}

bool CentralStore::Commit(std::string* error) {
  if (logvane::tResult r = session_.Flush(); logvane::Failed(r)) {
    *error = fmt::format("flushing {}: 0x{:08X} {}", session_.folder(), uint32_t(r), ResultText(r));
    return false;
  }
  // The source files still list this batch as pending, with the tail
  // before it: what a run after a kill reads from them is already right
  // (every record after the tail is stored), so they are written down
  // again only by the next batch of the source, or by SaveStates.
  const bool partial = next_ < plannedCount_;
  for (auto& [name, s] : sources_) {
    if (!s->touched) continue;
    if (s->open) {
      s->state.pending.clear();
      s->unsaved = true;
    }
    // What was not stored (a stop while the disk was full) is planned again
    // when it comes back.
    if (partial) s->planned = s->state.stored;
    s->batch.clear();
    s->touched = false;
  }
  plannedCount_ = 0;
  next_ = 0;
  return true;
}

}  // namespace lgvcli::collect
