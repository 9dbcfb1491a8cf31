// What stays true while shipping: the cursor file (and the shipper's own
// idea of where it is) moves only past messages the server acknowledged,
// to the end of the longest run of batches, from the oldest in flight, that
// were acknowledged whole, while later batches are still on their way;
// every message's Nats-Msg-Id is its cursor (or its gap's name), so a
// resend after any failure or kill is dropped by the stream's duplicate
// window; and on every (re)connection the shipper resumes after the last
// cursor the stream itself holds for its subject when it starts, so that a
// resend older than the window is not sent at all.

#include "shipper.h"

#include <poll.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cursor.h"
#include "database.h"
#include "exit_codes.h"
#include "host_identity.h"
#include "ids.h"
#include "interrupt.h"
#include "logvane/follower.h"
#include "logvane/live_names.h"
#include "nats_link.h"
#include "object_database.h"
#include "output.h"
#include "pull_requests.h"
#include "record_layout.h"
#include "ship_format.h"
#include "ship_message.h"
#include "ship_reader.h"
#include "utf16.h"

namespace lgvcli {
namespace {

using logvane::survey::LiveNames;
using Clock = std::chrono::steady_clock;

// With nothing new and nothing in flight the shipper sleeps on an inotify
// watch of the database folders; this bounds what a notification that
// never came (a queue overflow, a folder made again) delays a record.
constexpr int kIdleRecheckMs = 1000;
// --once gives up when the server stays out of reach this long.
constexpr auto kOnceGiveUp = std::chrono::seconds(30);
// A wait for acknowledgements looks at the clock (and the connection) this
// often.
constexpr int64_t kAckSliceMs = 100;
// A message not acknowledged while later ones were is taken for lost after
// this long, and everything from it is sent again.
constexpr auto kLostAfter = std::chrono::milliseconds(500);
// Messages in flight without a single answer for this long are taken for
// lost, and everything from the oldest is sent again.
constexpr auto kSilentLostAfter = std::chrono::milliseconds(2000);
// While batches are in flight the cursor file is replaced at most this
// often (an fsync each time); once nothing is in flight, at once.
constexpr auto kCursorWriteEvery = std::chrono::milliseconds(20);
// A step's answer that the run goes on (any other is its exit status).
constexpr int kGoOn = -1;

void SleepMs(int64_t ms) {
  // Returns early on SIGINT/SIGTERM: the handlers do not restart poll(2).
  (void)::poll(nullptr, 0, int(ms));
}

struct Source {
  OpenedDatabase db;
  RecordLayout layout;
  std::unique_ptr<LiveNames> names;    // kept across reconnections: what was read stays read
  std::unique_ptr<Follower> follower;  // made again on every (re)connection, at the acknowledged cursor
  std::unique_ptr<ShipReader> reader;
  ShipSource message;                         // what the bodies say of the source
  std::unique_ptr<ShipMessageWriter> writer;  // writes them, from message
  std::string subject;
  std::string cursorFile;
  std::optional<Cursor> acked;  // the last event the server acknowledged
  std::string written;          // the cursor the file holds, as far as this run wrote it
  // The stream's last cursor when it was taken at start, as text: the file
  // takes it only when the shipper stops (or with the first acknowledgement
  // past it), so that a moving file always means messages were stored.
  std::string resumedAt;
  uint64_t shipped = 0;
  uint64_t gaps = 0;
  bool resumed = false;  // the stream's last cursor was taken
};

// A follower of the source's database placed after its acknowledged
// cursor. False with *error, also when the cursor names what the database
// never held.
bool FollowSource(Source* s, bool watch, std::string* error) {
  s->follower = std::make_unique<Follower>(s->db.folder, s->db.recordSize, watch);
  const uint32_t recordSize = s->db.recordSize;
  s->follower->OnDamagedHeader([recordSize](const std::string& path) {
    fmt::print(stderr, "logvane: {}: not a record file of {}-byte records; its records are skipped\n", path,
               recordSize);
  });
  if (s->layout.NamesObjects()) {
    s->follower->AttachNames(s->names.get());
  }
  if (logvane::Failed(s->follower->Open(error))) return false;
  s->reader = std::make_unique<ShipReader>(s->follower.get(), s->db.spec.Label(), s->acked);
  if (s->reader->Check().verdict == CursorCheck::Verdict::kRefused) {
    *error = fmt::format("{}: the cursor {} {}",
                         s->cursorFile.empty() ? std::string("the stream's last message") : s->cursorFile,
                         FormatCursor(*s->acked), s->reader->Check().why);
    return false;
  }
  const CursorCheck& check = s->reader->Check();
  if (!check.note.empty()) {
    fmt::print(stderr, "logvane: {}: the cursor {} {}\n",
               s->cursorFile.empty() ? std::string("the stream's last message") : s->cursorFile,
               FormatCursor(*s->acked), check.note);
    // The stream holds the segment's records up to the cursor: its last
    // record now is acknowledged, and a later run must not pass over what
    // lands at the indexes between.
    if (check.held > 0) {
      s->acked->index = check.held - 1;
      if (!s->cursorFile.empty() && !WriteCursorFile(s->cursorFile, *s->acked, error)) return false;
      s->written = FormatCursor(*s->acked);
    }
  }
  return true;
}

// Sleeps until one of the databases changes, timeoutMs passes or a signal
// comes; a quiet wait lets each follower look at its folder again.
bool WaitForChanges(const std::vector<std::unique_ptr<Source>>& sources, int timeoutMs, std::string* error) {
  if (sources.size() == 1) return sources.front()->follower->Wait(timeoutMs, error);
  std::vector<struct pollfd> fds;
  for (const auto& s : sources) {
    if (s->follower->descriptor() >= 0) fds.push_back(pollfd{s->follower->descriptor(), POLLIN, 0});
  }
  const int n = ::poll(fds.data(), fds.size(), timeoutMs);
  if (n < 0 && errno != EINTR) {
    *error = fmt::format("poll: {}", std::strerror(errno));
    return false;
  }
  if (n == 0) {
    for (const auto& s : sources) {
      if (!s->follower->Wait(0, error)) return false;
    }
  }
  return true;
}

// Records published at once to one subject, settled together: the cursor
// moves past a batch only when every message of it and of every batch
// before it was stored.
struct Batch {
  Source* source = nullptr;
  uint64_t last = 0;  // the number of its last message on the link
  std::optional<Cursor> lastEvent;
  uint64_t events = 0;
  uint64_t gaps = 0;
  Clock::time_point sent;
};

// Publishes the items without waiting for their acknowledgements.
bool PublishBatch(NatsLink* link, Source* s, const std::vector<ShipItem>& items, Batch* batch, std::string* error) {
  batch->source = s;
  batch->sent = Clock::now();
  for (const ShipItem& item : items) {
    bool ok;
    if (item.kind == ShipItem::Kind::kEvent) {
      const std::string& body = s->writer->Event(item);
      ok = link->PublishAsync(s->subject, body, s->writer->cursor(), error);
      batch->lastEvent = item.cursor;
      ++batch->events;
    } else {
      ok = link->PublishAsync(s->subject, s->writer->Gap(item), item.gapId, error);
      ++batch->gaps;
    }
    if (!ok) return false;
  }
  batch->last = link->Published();
  return true;
}

// Takes the acknowledged batches off the front of flight into their
// sources, and replaces cursor files that are behind: at once when force or
// nothing is in flight, else at most every kCursorWriteEvery.
bool Settle(NatsLink* link, std::deque<Batch>* flight, const std::vector<std::unique_ptr<Source>>& sources, bool force,
            Clock::time_point* lastWrite, std::string* error) {
  const uint64_t through = link->AckedThrough();
  while (!flight->empty() && flight->front().last <= through) {
    const Batch& b = flight->front();
    if (b.lastEvent) b.source->acked = b.lastEvent;
    b.source->shipped += b.events;
    b.source->gaps += b.gaps;
    flight->pop_front();
  }
  const auto now = Clock::now();
  if (!force && !flight->empty() && now - *lastWrite < kCursorWriteEvery) return true;
  bool wrote = false;
  for (const auto& s : sources) {
    if (s->cursorFile.empty() || !s->acked) continue;
    std::string text = FormatCursor(*s->acked);
    if (text == s->written || (!force && text == s->resumedAt)) continue;
    if (!WriteCursorFile(s->cursorFile, *s->acked, error)) return false;
    s->written = std::move(text);
    wrote = true;
  }
  if (wrote) *lastWrite = now;
  return true;
}

// The end summary of objects shipped without a name, by reason.
void ReportUnnamed(const Source& s) {
  if (s.names->missCount() == 0) return;
  std::string reasons;
  for (const auto& [reason, n] : s.names->misses())
    reasons += fmt::format("{}{} {}", reasons.empty() ? "" : "; ", n, reason);
  fmt::print(stderr, "logvane: database {}: {} objects shipped without a name: {}\n", s.db.spec.Label(),
             s.names->missCount(), reasons);
}

// What each database shipped, for the end of a --once run.
void ReportSummaries(const std::vector<std::unique_ptr<Source>>& sources) {
  for (const auto& s : sources) {
    fmt::print(stderr, "logvane: database {}: {} events shipped, {} gaps{}\n", s->db.spec.Label(), s->shipped, s->gaps,
               s->acked ? ", cursor " + FormatCursor(*s->acked) : std::string());
    ReportUnnamed(*s);
  }
}

// What one link's loop keeps track of to tell a lost message from a slow
// answer.
struct FlightWatch {
  bool holed = false;    // since holedSince
  uint64_t answers = 0;  // link->Answers() as last seen, at answeredAt
  Clock::time_point answeredAt = Clock::now();
  Clock::time_point holedSince = Clock::now();
};

// One run of the shipper: its sources, and what carries over from one link
// to the next (cursors, back-off). Each step returns kGoOn or the run's
// exit status.
class ShipRun {
 public:
  ShipRun(Session& session, const ShipOptions& o) : session_(session), o_(o) {}

  int Run();

 private:
  int Prepare();
  int OpenSource(const DatabaseSpec& spec, std::string cursorFile);
  int ReadCursor(Source* s);
  // Connects, makes sure of the stream, resumes and places the followers.
  // False with error_ (*definite: not worth trying again).
  [[nodiscard]] bool Link(NatsLink* link, bool* definite);
  int Unreachable(bool definite);
  void Connected();
  // Publishes and settles on one link until it fails (*failed), the run
  // stops or --once is done.
  int Pump(NatsLink* link, bool* failed);
  // Publishes a batch of each source that has records, while there is room;
  // *any when something went, *full when room ran out, *failed when a
  // publish failed (the link is made again); a read that failed ends the run.
  int PublishRound(NatsLink* link, std::deque<Batch>* flight, bool* any, bool* full, bool* failed);
  // Waits a slice for the oldest batch's acknowledgements; false with
  // error_ when the link is to be made again.
  [[nodiscard]] bool AwaitOldest(NatsLink* link, const std::deque<Batch>& flight, FlightWatch* w);
  int AfterLink(NatsLink* link, std::deque<Batch>* flight, bool failed);
  int StreamFull(NatsLink* link);
  [[nodiscard]] bool TakeStoredEnds(NatsLink* link, std::string* error);

  Session& session_;
  const ShipOptions& o_;
  std::string host_;
  std::string error_;
  std::vector<std::unique_ptr<Source>> sources_;
  // A batch is what the cursor moves by; several in flight keep the server
  // busy while the oldest is acknowledged. A new one waits for room for a
  // whole one, so at least all but one batch's worth stays in flight: with
  // replicas, where each answer waits for a majority, that depth sets the
  // rate, and a thirty-second of the window keeps it near full.
  uint64_t batchMax_ = 1;
  int64_t backoff_ = kRetryFirstMs;
  // A full stream is tried again after 1 s, then 2, 4, ... 60 s: a
  // connection made anew does not reset it.
  int64_t fullBackoff_ = kFullRetryFirstMs;
  uint64_t shippedAtFull_ = 0;
  bool reportedDown_ = false;
  Clock::time_point lastUp_ = Clock::now();
  bool everUp_ = false;  // a connection was made in this run
  Clock::time_point lastWrite_ = Clock::now();
  std::vector<ShipItem> items_;
};

int ShipRun::Prepare() {
  if (o_.databases.empty()) return ReportUsage("ship: name at least one database (or give --consume)");
  if (o_.maxInFlight == 0) return ReportUsage("--max-in-flight must be at least 1");
  if (o_.replicas < 1) return ReportUsage("--replicas must be at least 1");
  if (!CheckTransport(o_, &error_)) return ReportUsage(error_);
  if (!HostIdentity(o_.host, &host_, &error_)) return ReportError(error_);
  std::vector<DatabaseSpec> specs;
  for (const std::string& text : o_.databases) {
    DatabaseSpec spec;
    if (int status = ParseDatabaseSpec(text, &spec); status != kExitOk) return status;
    specs.push_back(spec);
  }
  if (!session_.Open()) return kExitFailure;
  for (const DatabaseSpec& spec : specs) {
    std::string cursorFile;
    if (!o_.cursorFile.empty())
      cursorFile = specs.size() == 1 ? o_.cursorFile : o_.cursorFile + "." + spec.FolderName();
    if (int status = OpenSource(spec, std::move(cursorFile)); status != kGoOn) return status;
  }
  batchMax_ = std::clamp<uint64_t>(o_.maxInFlight / 32, 1, 1024);
  return kGoOn;
}

// Opens one database, its layout, names and cursor file (none: empty).
int ShipRun::OpenSource(const DatabaseSpec& spec, std::string cursorFile) {
  auto s = std::make_unique<Source>();
  s->cursorFile = std::move(cursorFile);
  if (int status = OpenDatabaseToRead(session_, spec, &s->db); status != kExitOk) return status;
  bool exists = false;
  if (!ReadLayoutFile(s->db.folder, s->db.recordSize, &s->layout, &exists, &error_)) {
    fmt::print(stderr, "logvane: {}; shipping records undecoded\n", error_);
    s->layout.fields.clear();
  }
  s->names =
      std::make_unique<LiveNames>(ReportFolderOf(s->db.folder), s->db.folder, spec.dynamic ? -1 : int(spec.fixedIndex));
  s->names->OnFirstMiss([label = spec.Label()](uint64_t id, const std::string& reason) {
    fmt::print(stderr, "logvane: database {}: object {} shipped without a name: {} (said once for this reason)\n",
               label, FormatId(id), reason);
  });
  s->subject = o_.subject + "." + SubjectToken(host_) + "." + SubjectToken(spec.Label());
  LiveNames* names = s->names.get();
  s->message = ShipSource{host_, &s->db, &s->layout, [names](uint64_t id) { return names->Name(id); },
                          [names](uint64_t id) { return names->Type(id); }};
  s->writer = std::make_unique<ShipMessageWriter>(&s->message);
  if (int status = ReadCursor(s.get()); status != kGoOn) return status;
  // A cursor file naming what the database never held is refused
  // before anything is shipped.
  if (!FollowSource(s.get(), false, &error_)) return ReportError(error_);
  sources_.push_back(std::move(s));
  return kGoOn;
}

int ShipRun::ReadCursor(Source* s) {
  if (s->cursorFile.empty()) return kGoOn;
  if (!CheckCursorFolder(s->cursorFile, &error_)) return ReportError(error_);
  Cursor c;
  bool exists = false;
  if (!ReadCursorFile(s->cursorFile, &c, &exists, &error_)) return ReportError(error_);
  if (!exists) return kGoOn;
  const std::string label = s->db.spec.Label();
  if (c.database != label) {
    return ReportUsage(fmt::format("{} holds a cursor of database {}, not {}", s->cursorFile, c.database, label));
  }
  s->acked = c;
  return kGoOn;
}

bool ShipRun::Link(NatsLink* link, bool* definite) {
  bool up = link->Connect(o_, int64_t(o_.maxInFlight), definite, &error_);
  // A configuration that never let a connection be made (TLS on one side
  // only, a certificate not trusted, credentials refused) ends the run
  // with its reason; once the server took us, the same failure later is
  // treated as an outage (a server restarting, being reconfigured).
  if (!up && everUp_) *definite = false;
  if (!up || !link->EnsureStream(o_, definite, &error_)) return false;
  for (auto& s : sources_) {
    if (!s->resumed) {
      // At start the stream is the later word on what was shipped: a
      // run killed between an acknowledgement and its cursor file sends
      // nothing twice. Within a run the acknowledged cursor is known
      // exactly, and a batch refused in part is sent again from it
      // (the duplicate window drops what was stored), so that a later
      // message that was stored never hides an earlier one that was not.
      std::string text;
      bool found = false;
      Cursor c;
      if (!link->LastCursor(o_.stream, s->subject, &text, &found, &error_)) return false;
      if (found && ParseCursor(text, &c) && c.database == s->db.spec.Label()) {
        s->acked = c;
        s->resumedAt = FormatCursor(c);
      }
      s->resumed = true;
    }
    // The follower's watch goes on before its listing: a record that
    // lands in between wakes the shipper rather than waiting.
    if (!FollowSource(s.get(), !o_.once, &error_)) {
      *definite = true;
      return false;
    }
  }
  return true;
}

int ShipRun::Unreachable(bool definite) {
  if (definite) return ReportError(error_);
  if (o_.once && Clock::now() - lastUp_ > kOnceGiveUp) return ReportError(error_);
  if (!reportedDown_) {
    fmt::print(stderr, "logvane: {}; retrying\n", error_);
    reportedDown_ = true;
  }
  SleepMs(backoff_);
  backoff_ = std::min(backoff_ * 2, kRetryMaxMs);
  return kGoOn;
}

void ShipRun::Connected() {
  if (reportedDown_) fmt::print(stderr, "logvane: connected to {}\n", RedactServers(o_.server));
  reportedDown_ = false;
  everUp_ = true;
  backoff_ = kRetryFirstMs;
  lastUp_ = Clock::now();
}

int ShipRun::PublishRound(NatsLink* link, std::deque<Batch>* flight, bool* any, bool* full, bool* failed) {
  for (auto& s : sources_) {
    // With batches in flight, room for less than a batch waits for the
    // oldest one (reading a few records at a time as single answers
    // come in would cost a look at the folder for each few). Nothing
    // goes past a message that seems lost (a later one was stored and
    // it was not): what is sent after it now would be stored before it
    // when it is sent again.
    const uint64_t room = o_.maxInFlight - std::min(o_.maxInFlight, link->InFlight());
    if (room == 0 || (room < batchMax_ && !flight->empty()) || link->Holed()) {
      *full = true;
      return kGoOn;
    }
    if (!s->reader->Poll(size_t(std::min(room, batchMax_)), &items_, &error_)) return ReportError(error_);
    if (items_.empty()) continue;
    *any = true;
    Batch batch;
    if (!PublishBatch(link, s.get(), items_, &batch, &error_)) {
      *failed = true;
      return kGoOn;
    }
    flight->push_back(std::move(batch));
  }
  return kGoOn;
}

bool ShipRun::AwaitOldest(NatsLink* link, const std::deque<Batch>& flight, FlightWatch* w) {
  // The oldest batch decides both the cursor and the room.
  if (!link->AwaitAcks(flight.front().last, kAckSliceMs, &error_)) return false;
  const auto now = Clock::now();
  if (!link->Holed()) {
    w->holed = false;
  } else if (!w->holed) {
    w->holed = true;
    w->holedSince = now;
  }
  if (link->Answers() != w->answers) {
    w->answers = link->Answers();
    w->answeredAt = now;
  }
  if (now - std::max(w->answeredAt, flight.front().sent) > kSilentLostAfter) {
    // Messages in flight and not one answer for this long: they went
    // with a node (a stream leader killed while they were on their
    // way to it); a healthy server answers within milliseconds.
    error_ =
        fmt::format("no answer for {} ms to {} messages in flight",
                    std::chrono::duration_cast<std::chrono::milliseconds>(kSilentLostAfter).count(), link->InFlight());
    return false;
  }
  if (w->holed && now - w->holedSince > kLostAfter) {
    // Answers come in the order published: one passed over this long
    // was lost (a stream leader that went away with it).
    error_ = fmt::format("message {} of the link was not acknowledged while later ones were", link->AckedThrough() + 1);
    return false;
  }
  if (link->AckedThrough() < flight.front().last &&
      now - flight.front().sent > std::chrono::milliseconds(kAckTimeoutMs)) {
    error_ = fmt::format("no acknowledgement within {} s", kAckTimeoutMs / 1000);
    return false;
  }
  return true;
}

// Reads and publishes while fewer than --max-in-flight messages wait for
// their acknowledgements, and settles batches as they are acknowledged;
// waits for acknowledgements only when nothing can be sent, and on the
// folders only when nothing is in flight either.
int ShipRun::Pump(NatsLink* link, bool* failed) {
  std::deque<Batch> flight;
  FlightWatch watch;
  lastWrite_ = Clock::now();
  while (!Interrupted() && !*failed) {
    if (!Settle(link, &flight, sources_, false, &lastWrite_, &error_)) return ReportError(error_);
    bool any = false, full = false;
    if (int status = PublishRound(link, &flight, &any, &full, failed); status != kGoOn) return status;
    if (*failed) break;
    if (any && !full) continue;  // there may be more to read, and room for it
    if (!flight.empty()) {
      if (!AwaitOldest(link, flight, &watch)) *failed = true;
      continue;
    }
    if (o_.once) {
      ReportSummaries(sources_);
      return kExitOk;
    }
    if (!WaitForChanges(sources_, kIdleRecheckMs, &error_)) return ReportError(error_);
  }
  return AfterLink(link, &flight, *failed);
}

int ShipRun::AfterLink(NatsLink* link, std::deque<Batch>* flight, bool failed) {
  if (!failed && !flight->empty()) {
    // Stopped: what is on its way gets a moment to be acknowledged, so
    // that the cursor file says all that was shipped.
    (void)link->AwaitAcks(link->Published(), kAckSliceMs * 10, &error_);
  }
  // What was acknowledged before a failure stays acknowledged: the next
  // link resends from the end of it.
  std::string why;
  if (!Settle(link, flight, sources_, true, &lastWrite_, &why)) return ReportError(why);
  if (failed && link->RefusedAsFull()) return StreamFull(link);
  if (failed) {
    fmt::print(stderr, "logvane: {}; resending from the last acknowledged cursor\n", error_);
    reportedDown_ = true;
    SleepMs(backoff_);
    backoff_ = std::min(backoff_ * 2, kRetryMaxMs);
  }
  return kGoOn;
}

// The stream's own word on where its stored prefix ends, kept in the
// cursor files (a batch refused in part moved no cursor).
bool ShipRun::TakeStoredEnds(NatsLink* link, std::string* error) {
  for (auto& src : sources_) {
    std::string text, why;
    bool found = false;
    Cursor c;
    if (!link->LastCursor(o_.stream, src->subject, &text, &found, &why) || !found || !ParseCursor(text, &c) ||
        c.database != src->db.spec.Label())
      continue;
    src->acked = c;
    if (!src->cursorFile.empty() && !WriteCursorFile(src->cursorFile, c, error)) return false;
  }
  return true;
}

int ShipRun::StreamFull(NatsLink* link) {
  if (o_.once) {
    std::string why;
    if (!link->StoredAfterRefusal() && !TakeStoredEnds(link, &why)) return ReportError(why);
    ReportSummaries(sources_);
    return ReportError(
        fmt::format("stream {} is full and refused what was sent ({}); the cursor stays at "
                    "the last message it stored",
                    o_.stream, error_));
  }
  // Publishing stops until the stream has room. Refusals for want of
  // room come in order, so unless something was stored after one, the
  // stream's last message is the end of the stored prefix: the next
  // link starts there, and a limit raised after the duplicate window
  // repeats nothing.
  if (!link->StoredAfterRefusal()) {
    for (auto& src : sources_) src->resumed = false;
  }
  uint64_t shipped = 0;
  for (const auto& src : sources_) shipped += src->shipped;
  if (shipped != shippedAtFull_) fullBackoff_ = kFullRetryFirstMs;  // it had room again since
  shippedAtFull_ = shipped;
  fmt::print(stderr, "logvane: stream {} is full: {}; publishing stops, trying again in {} s\n", o_.stream, error_,
             double(fullBackoff_) / 1000.0);
  reportedDown_ = true;
  SleepMs(fullBackoff_);
  fullBackoff_ = std::min(fullBackoff_ * 2, kFullRetryMaxMs);
  return kGoOn;
}

int ShipRun::Run() {
  if (int status = Prepare(); status != kGoOn) return status;
  NatsLibrary library;
  while (!Interrupted()) {
    auto link = std::make_unique<NatsLink>();
    bool definite = false;
    if (!Link(link.get(), &definite)) {
      if (int status = Unreachable(definite); status != kGoOn) return status;
      continue;
    }
    Connected();
    bool failed = false;
    if (int status = Pump(link.get(), &failed); status != kGoOn) return status;
  }
  for (auto& s : sources_) {
    fmt::print(stderr, "logvane: stopped shipping database {} after {} events, {} gaps{}\n", s->db.spec.Label(),
               s->shipped, s->gaps, s->acked ? ", cursor " + FormatCursor(*s->acked) : std::string());
    ReportUnnamed(*s);
  }
  return kExitOk;
}

}  // namespace

int RunShip(Session& session, const ShipOptions& o) { return ShipRun(session, o).Run(); }

// One message as a JSON line: its body, its place in the stream, its subject.
void PrintConsumed(natsMsg* msg) {
  std::string body(natsMsg_GetData(msg) != nullptr ? natsMsg_GetData(msg) : "", size_t(natsMsg_GetDataLength(msg)));
  nlohmann::json line = nlohmann::json::parse(body, nullptr, false);
  if (line.is_discarded() || !line.is_object()) line = nlohmann::json{{"body", body}};
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, msg) == NATS_OK) {
    line["stream_seq"] = meta->Sequence.Stream;
    line["stream_time_ns"] = meta->Timestamp;
    jsMsgMetaData_Destroy(meta);
  }
  line["subject"] = natsMsg_GetSubject(msg);
  PrintLine(line.dump());
}

// Whether every subject the filter takes is one the stream subject takes
// (tokens split at '.'; '*' one token, '>' the rest).
bool SubjectCovers(const std::string& stream, const std::string& filter) {
  size_t a = 0, b = 0;
  for (;;) {
    const size_t ae = stream.find('.', a), be = filter.find('.', b);
    const std::string st = stream.substr(a, ae == std::string::npos ? std::string::npos : ae - a);
    const std::string ft = filter.substr(b, be == std::string::npos ? std::string::npos : be - b);
    if (st == ">") return true;
    if (ft == ">" || (st != "*" && st != ft) || (st == "*" && ft == ">")) return false;
    if (ae == std::string::npos || be == std::string::npos) return ae == std::string::npos && be == std::string::npos;
    a = ae + 1;
    b = be + 1;
  }
}

// The stream and the filter, checked before reading: a stream that is not
// there or holds no subject the filter takes is named as such.
bool CheckConsumed(NatsLink* link, const ShipOptions& o, const std::string& filter, std::string* error) {
  jsStreamInfo* si = nullptr;
  jsErrCode jerr = jsErrCode(0);
  const natsStatus s = js_GetStreamInfo(&si, link->js(), o.stream.c_str(), nullptr, &jerr);
  if (s == NATS_NOT_FOUND || jerr == JSStreamNotFoundErr) {
    *error = fmt::format("no stream {} on {}", o.stream, RedactServers(o.server));
    return false;
  }
  if (s != NATS_OK) {
    *error = fmt::format("stream {}: {}", o.stream, natsStatus_GetText(s));
    return false;
  }
  std::string subjects;
  bool covered = false;
  if (si->Config != nullptr) {
    for (int i = 0; i < si->Config->SubjectsLen; ++i) {
      subjects += (i == 0 ? "" : ", ") + std::string(si->Config->Subjects[i]);
      covered = covered || SubjectCovers(si->Config->Subjects[i], filter);
    }
  }
  jsStreamInfo_Destroy(si);
  if (!covered) {
    *error = fmt::format("stream {} holds no subject {} (its subjects: {})", o.stream, filter,
                         subjects.empty() ? "none" : subjects);
    return false;
  }
  return true;
}

namespace {

// How long the server keeps the reading consumer once nobody pulls from it
// (we were killed, or the link was lost); a slow reader of the output (a
// pager) holding us longer than this ends the read early.
constexpr int64_t kReadInactiveNs = 60'000'000'000;  // 60 s
// How long past its expiry a pull request's end is waited for.
constexpr int64_t kReadGraceMs = 2000;
// Messages asked for with one pull request.
constexpr int kReadBatch = 1024;
// How long one pull request waits at most: Ctrl-C is seen between requests,
// so a long --idle-ms is waited out in steps of this.
constexpr int64_t kReadStepMs = 500;

// An ephemeral pull consumer: the reader asks for each batch when it has
// printed the last, so however large the stream, the server never sends
// faster than it is read and nothing is dropped as a slow consumer. No
// acknowledgements (reading back changes nothing). Deleted when this goes;
// the server drops it by itself after kReadInactiveNs when that fails.
class ReadingConsumer {
 public:
  explicit ReadingConsumer(NatsLink* link) : link_(link) {}
  ~ReadingConsumer() {
    pulls_.reset();
    if (!name_.empty()) (void)js_DeleteConsumer(link_->js(), stream_.c_str(), name_.c_str(), nullptr, nullptr);
  }
  ReadingConsumer(const ReadingConsumer&) = delete;
  ReadingConsumer& operator=(const ReadingConsumer&) = delete;

  [[nodiscard]] bool Open(const ShipOptions& o, const std::string& filter, std::string* error) {
    jsConsumerConfig cc;
    jsConsumerConfig_Init(&cc);
    cc.AckPolicy = js_AckNone;
    cc.DeliverPolicy = js_DeliverAll;
    cc.FilterSubject = filter.c_str();
    cc.InactiveThreshold = kReadInactiveNs;
    jsConsumerInfo* ci = nullptr;
    jsErrCode jerr = jsErrCode(0);
    natsStatus s = js_AddConsumer(&ci, link_->js(), o.stream.c_str(), &cc, nullptr, &jerr);
    if (s != NATS_OK) {
      if (jerr == JSStreamNotFoundErr) {
        *error = fmt::format("no stream {}", o.stream);
      } else {
        *error = fmt::format("subscribing to {} of stream {}: {}{}", filter, o.stream, natsStatus_GetText(s),
                             jerr != 0 ? fmt::format(" (JetStream error {}: the subject filter may take none "
                                                     "of the stream's subjects)",
                                                     int(jerr))
                                       : std::string());
      }
      return false;
    }
    stream_ = o.stream;
    name_ = ci->Name != nullptr ? ci->Name : "";
    jsConsumerInfo_Destroy(ci);
    pulls_ = std::make_unique<PullRequests>();
    s = pulls_->Open(link_->connection(), stream_, name_);
    if (s == NATS_OK) return true;
    *error = fmt::format("subscribing to {} of stream {}: {}", filter, o.stream, natsStatus_GetText(s));
    return false;
  }

  // One batch, ended by the server after waitMs without a full batch.
  [[nodiscard]] natsStatus Pull(int64_t waitMs, FetchedBatch* out) {
    return pulls_->Pull(kReadBatch, waitMs, kReadGraceMs, out);
  }

 private:
  NatsLink* link_;
  std::string stream_;
  std::string name_;  // given by the server
  std::unique_ptr<PullRequests> pulls_;
};

}  // namespace

int RunConsume(const ShipOptions& o) {
  std::string error;
  if (!CheckTransport(o, &error)) return ReportUsage(error);
  NatsLibrary library;
  NatsLink link;
  bool definite = false;
  if (!link.Connect(o, 1, &definite, &error)) return ReportError(error);
  const std::string filter = o.subject.find_first_of("*>") == std::string::npos ? o.subject + ".>" : o.subject;
  if (!CheckConsumed(&link, o, filter, &error)) return ReportError(error);
  ReadingConsumer consumer(&link);
  if (!consumer.Open(o, filter, &error)) return ReportError(error);
  // The read ends once nothing came for --idle-ms (at least one request
  // is made), or at Ctrl-C.
  int64_t lastMs = nats_Now();
  while (!Interrupted()) {
    const int64_t leftMs = o.idleMs - (nats_Now() - lastMs);
    FetchedBatch batch;
    const natsStatus s = consumer.Pull(std::clamp<int64_t>(leftMs, 1, kReadStepMs), &batch);
    if (s != NATS_OK) return ReportError(fmt::format("reading stream {}: {}", o.stream, natsStatus_GetText(s)));
    for (int i = 0; i < batch.size(); ++i) PrintConsumed(batch.at(i));
    // Short of a full batch: the read caught up and waits for more, so
    // what it has goes out now (a reader behind a pipe sees it).
    if (batch.size() < kReadBatch) FlushOutput();
    if (batch.size() > 0) {
      lastMs = nats_Now();
    } else if (nats_Now() - lastMs >= o.idleMs) {
      break;
    }
  }
  return kExitOk;
}

}  // namespace lgvcli
