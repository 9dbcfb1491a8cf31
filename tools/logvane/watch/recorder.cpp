#include "watch/recorder.h"

#include <algorithm>

#include <fmt/format.h>

#include "output.h"
#include "watch/name_escape.h"

namespace lgvcli::watch {
namespace {

constexpr uint32_t kTypeFile = 1;
constexpr uint32_t kTypeFolder = 2;
// Flag adjustment of FindObject: the high 16 bits clear flags from the
// type's default. Linux names are case-sensitive, so the case folding the
// file and folder types do by default (0x100) is cleared.
constexpr uint32_t kClearFoldCase = 0x100u << 16;
// A name with escaped bytes keeps them only in UTF-16: the UTF-8 the types
// store names in by default (0x1) would turn each into U+FFFD. The flag
// takes no part in the hash, so the object is the same either way.
constexpr uint32_t kClearStoreUtf8 = 0x1u << 16;
// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
// Halves of moves whose partner left the watched tree are forgotten past this.
constexpr size_t kMaxPendingMoves = 4096;
constexpr size_t kMaxPrograms = 4096;

void Put16(uint8_t* p, uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Whether after ev a folder path may name another folder than before: a
// folder made, removed or moved, or events the kernel dropped.
bool MayRename(const FileEvent& ev) {
  if (ev.kind == uint16_t(EventKind::kOverflow)) return true;
  if ((ev.flags & kFlagFolder) == 0) return false;
  return ev.kind == uint16_t(EventKind::kCreate) || ev.kind == uint16_t(EventKind::kDelete) ||
         ev.kind == uint16_t(EventKind::kMoveFrom) || ev.kind == uint16_t(EventKind::kMoveTo);
}

uint64_t NowAsFileTime() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return uint64_t(ns.count()) / 100 + kUnixEpochAsFileTime;
}

// The segment an event or object id belongs to (bits 32..55).
uint32_t SegmentOf(uint64_t id) { return uint32_t(id >> 32) & 0xFFFFFFu; }

// Whether every object a record names (0: none) lies in segment's dictionary.
bool ObjectsIn(const uint8_t* rec, uint32_t segment) {
  for (const uint32_t at : {kOffObject, kOffOther, kOffProgram}) {
    uint64_t object = 0;
    for (uint32_t b = 0; b < 8; ++b) object |= uint64_t(rec[at + b]) << (8 * b);
    if (object != 0 && SegmentOf(object) != segment) return false;
  }
  return true;
}

std::string FailureText(const std::string& operation, logvane::tResult r) {
  return fmt::format("{}: 0x{:08X} {}", operation, uint32_t(r), ResultText(r));
}

}  // namespace

void Recorder::Record(const FileEvent& ev) {
  if (!ev.record) return;
  if (MayRename(ev)) folders_.Forget();
  if (Waiting()) {
    ++lost_;
    return;
  }
  std::string failure;
  // Nothing is pending while stores fail: every failure stored or counted
  // what was before it.
  if (failing_ && !StoreLost(&failure)) {
    ++lost_;
    Failed(failure);
    return;
  }
  if (!Prepare(ev, &failure)) {
    // What came before it is stored first, in its order.
    const bool stored = FlushPending();
    ++lost_;
    if (stored) Failed(failure);
    return;
  }
  if (pending_.size() >= (singleLeft_ > 0 ? 1 : kChunk)) (void)FlushPending();
}

void Recorder::Tick() {
  (void)FlushPending();
  if (!failing_ || Waiting()) return;
  std::string failure;
  if (!StoreLost(&failure)) Failed(failure);
}

void Recorder::Failed(const std::string& failure) {
  const auto now = Clock::now();
  if (!failing_) {
    failing_ = true;
    failedSince_ = now;
    failedSinceUnix_ = uint64_t(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    backoff_ = kFirstRetry;
    fmt::print(stderr, "logvane: watch: storing failed ({}); retrying, the events meanwhile are counted\n", failure);
  } else {
    backoff_ = std::min(backoff_ * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry));
  }
  nextTry_ = now + backoff_;
}

bool Recorder::StoreLost(std::string* failure) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - failedSince_).count();
  FileEvent lost;
  lost.kind = uint16_t(EventKind::kLost);
  uint8_t rec[kRecordSize] = {};
  Put32(rec + kOffLostSeconds, uint32_t(std::min<int64_t>(seconds, UINT32_MAX)));
  Put64(rec + kOffSize, lost_);
  if (!StoreRecord(rec, lost, "", failure)) return false;
  fmt::print(stderr, "logvane: watch: storing works again; {} events not stored in {} s\n", lost_, seconds);
  lostTotal_ += lost_;
  ++failures_;
  lost_ = 0;
  failing_ = false;
  return true;
}

std::string Recorder::OtherPath(const FileEvent& ev) {
  // The two halves of a move name each other where the first is known:
  // the move-to carries the object of the name it came from.
  if (ev.kind == uint16_t(EventKind::kMoveTo) && !ev.otherPath.empty()) return ev.otherPath;
  if (ev.kind == uint16_t(EventKind::kMoveFrom) && ev.cookie != 0) {
    if (movedFrom_.size() >= kMaxPendingMoves) movedFrom_.clear();
    movedFrom_[ev.cookie] = ev.path;
  } else if (ev.kind == uint16_t(EventKind::kMoveTo)) {
    auto it = movedFrom_.find(ev.cookie);
    if (it != movedFrom_.end()) {
      std::string other = std::move(it->second);
      movedFrom_.erase(it);
      return other;
    }
  }
  return "";
}

bool Recorder::Prepare(const FileEvent& ev, std::string* failure) {
  if (chunk_.size() < size_t(kChunk) * kRecordSize) chunk_.resize(size_t(kChunk) * kRecordSize);
  uint8_t* rec = chunk_.data() + pending_.size() * kRecordSize;
  std::fill(rec, rec + kRecordSize, uint8_t(0));
  Put64(rec + kOffTime, NowAsFileTime());
  Put16(rec + kOffKind, ev.kind);
  Put16(rec + kOffFlags, ev.flags);
  Put32(rec + kOffPid, ev.pid);
  Put32(rec + kOffUid, ev.pid != 0 ? ev.uid : kUnknownUid);
  uint64_t size = kUnknownSize;
  if (ev.kind == uint16_t(EventKind::kCloseWrite) && !folders_.SizeOf(ev.path, &size)) size = kUnknownSize;
  Put64(rec + kOffSize, size);
  std::string otherPath = ev.kind == uint16_t(EventKind::kOverflow) ? "" : OtherPath(ev);
  if (!FindObjects(rec, ev, otherPath, failure)) return false;
  pending_.push_back(Pending{&ev, std::move(otherPath)});
  return true;
}

// The objects of a record, found in the newest segment's dictionary, into
// its bytes.
bool Recorder::FindObjects(uint8_t* rec, const FileEvent& ev, const std::string& otherPath, std::string* failure) {
  const bool named = ev.kind != uint16_t(EventKind::kOverflow) && ev.kind != uint16_t(EventKind::kLost);
  const bool folder = (ev.flags & kFlagFolder) != 0;
  uint64_t object = 0, other = 0, program = 0;
  if (named && !FindPath(ev.path, folder, &object, failure)) return false;
  if (!otherPath.empty() && !FindPath(otherPath, folder, &other, failure)) return false;
  if (ev.pid != 0 && ev.program != nullptr && !ev.program->empty() && !FindProgram(*ev.program, &program, failure)) {
    return false;
  }
  Put64(rec + kOffObject, object);
  Put64(rec + kOffProgram, program);
  Put64(rec + kOffOther, other);
  return true;
}

// The pending records in one AddEvents (a write per run of them in one
// segment); then each is settled in its segment. Returns false when a
// store failed: the events not stored are counted and the failure said.
bool Recorder::FlushPending() {
  const auto n = uint32_t(pending_.size());
  if (n == 0) return true;
  ids_.resize(n);
  uint32_t added = 0;
  logvane::tResult r = logvane::LGV_OK;
  if (logvane::iLogvaneBatch* batch = session_.batch()) {
    r = batch->AddEvents(db_.index, chunk_.data(), kRecordSize, n, ids_.data(), &added);
  } else {
    for (; added < n && logvane::Succeeded(r); added += logvane::Succeeded(r) ? 1 : 0) {
      r = session_.api()->AddEvent(db_.index, chunk_.data() + size_t(added) * kRecordSize, kRecordSize, &ids_[added]);
    }
  }
  std::string failure;
  if (logvane::Failed(r)) failure = FailureText(fmt::format("AddEvents({})", db_.spec.Label()), r);
  bool rotated = false;
  for (uint32_t i = 0; i < added; ++i) {
    std::string settleFailure;
    if (Settle(i, &rotated, &settleFailure)) continue;
    ++lost_;
    if (failure.empty()) failure = settleFailure;
  }
  lost_ += n - added;
  pending_.clear();
  // After a rotation the next records go one at a time for a while, so that
  // a run of small segments never puts a record in a segment that is no
  // longer the newest before its objects are found there.
  singleLeft_ = rotated ? kChunk : (singleLeft_ > n ? singleLeft_ - n : 0);
  if (!failure.empty()) Failed(failure);
  return failure.empty();
}

// Record i of the flush is stored as ids_[i]. The objects of a record live
// in its segment's dictionary, so that retention drops a name only with
// the records that use it: a record a rotation put in a newer segment than
// its objects' has them found again there (the newest) and is overwritten
// with them before anyone is told of it.
bool Recorder::Settle(uint32_t i, bool* rotated, std::string* failure) {
  const uint64_t id = ids_[i];
  const uint32_t segment = SegmentOf(id);
  if (segment != segment_) {
    segment_ = segment;
    programs_.clear();
    recent_.Clear();
    *rotated = true;
  }
  uint8_t* rec = chunk_.data() + size_t(i) * kRecordSize;
  if (!ObjectsIn(rec, segment)) {
    if (!FindObjects(rec, *pending_[i].ev, pending_[i].otherPath, failure)) return false;
    logvane::tResult r = session_.api()->UpdateEvent(logvane::IdLow(id), logvane::IdHigh(id), rec, kRecordSize);
    // A segment the same call made and retention dropped again holds the
    // record no more: stored and gone, as with single appends.
    if (logvane::Failed(r) && r != logvane::LGV_E_OBJECT_NOT_FOUND) {
      *failure = FailureText(fmt::format("UpdateEvent({})", db_.spec.Label()), r);
      return false;
    }
  }
  session_.MarkKept();
  ++recorded_;
  const uint16_t kind = uint16_t(rec[kOffKind] | (rec[kOffKind + 1] << 8));
  ++byKind_[kind < kKindCount ? kind : 0];
  return true;
}

// The objects of a record live in its segment's dictionary, so that
// retention drops a name only with the records that use it. FindObject
// answers from the newest segment; an AddEvent that rotates puts the record
// in the next one, whose objects are then found again and the record
// overwritten with them before anyone is told of it.
bool Recorder::StoreRecord(uint8_t* rec, const FileEvent& ev, const std::string& otherPath, std::string* failure) {
  Put64(rec + kOffTime, NowAsFileTime());
  Put16(rec + kOffKind, ev.kind);
  Put16(rec + kOffFlags, ev.flags);
  uint64_t id = 0;
  for (int attempt = 0;; ++attempt) {
    if (!FindObjects(rec, ev, otherPath, failure)) return false;
    logvane::tResult r = attempt == 0
                             ? session_.api()->AddEvent(db_.index, rec, kRecordSize, &id)
                             : session_.api()->UpdateEvent(logvane::IdLow(id), logvane::IdHigh(id), rec, kRecordSize);
    if (logvane::Failed(r)) {
      *failure = FailureText(fmt::format("{}({})", attempt == 0 ? "AddEvent" : "UpdateEvent", db_.spec.Label()), r);
      return false;
    }
    const uint32_t segment = SegmentOf(id);
    if (segment == segment_) break;
    segment_ = segment;
    programs_.clear();
    recent_.Clear();
    if (ObjectsIn(rec, segment) || attempt > 0) break;
  }
  session_.MarkKept();
  ++recorded_;
  ++byKind_[ev.kind < kKindCount ? ev.kind : 0];
  return true;
}

bool Recorder::FindPath(const std::string& path, bool folder, uint64_t* id, std::string* failure) {
  if (recent_.Find(path, folder, id)) return true;
  std::u16string wide = BytesToEscapedUtf16(path);
  logvane::tResult r =
      session_.api()->FindObject(db_.index, folder ? kTypeFolder : kTypeFile, wide.data(), int32_t(wide.size() * 2), 1,
                                 kClearFoldCase | (HasEscapedBytes(wide) ? kClearStoreUtf8 : 0), 0, 0, id);
  if (logvane::Failed(r)) {
    *failure = FailureText(fmt::format("FindObject({})", db_.spec.Label()), r);
    return false;
  }
  recent_.Keep(path, folder, *id);
  return true;
}

bool Recorder::FindProgram(const std::string& path, uint64_t* id, std::string* failure) {
  auto it = programs_.find(path);
  if (it != programs_.end()) {
    *id = it->second;
    return true;
  }
  if (!FindPath(path, false, id, failure)) return false;
  if (programs_.size() >= kMaxPrograms) programs_.clear();
  programs_.emplace(path, *id);
  return true;
}

std::string Recorder::Summary(bool interrupted) const {
  std::string line =
      fmt::format("logvane: watch{}: {} events recorded, {} kernel overflows (events dropped by the kernel)",
                  interrupted ? " stopped" : "", recorded_, byKind_[uint16_t(EventKind::kOverflow)]);
  if (lostEvents() != 0 || failing_) {
    line += fmt::format(", {} events not stored while storing failed ({} times{})", lostEvents(), lostTimes(),
                        failing_ ? ", failing still" : "");
  }
  for (uint16_t k = 1; k < kKindCount; ++k) {
    if (byKind_[k] != 0) line += fmt::format(", {} {}", EventKindName(k), byKind_[k]);
  }
  return line;
}

}  // namespace lgvcli::watch
