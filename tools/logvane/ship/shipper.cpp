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
#include "record_layout.h"
#include "ship_format.h"
#include "ship_message.h"
#include "ship_reader.h"
#include "utf16.h"

namespace lgvcli {
namespace {

using logvane::survey::LiveNames;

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

void SleepMs(int64_t ms) {
  // Returns early on SIGINT/SIGTERM: the handlers do not restart poll(2).
  (void)::poll(nullptr, 0, int(ms));
}

struct Source {
  OpenedDatabase db;
  RecordLayout layout;
  std::unique_ptr<LiveNames> names;    // kept across reconnections: what was read stays read
  std::unique_ptr<Follower> follower;  // made again on every (re)connection, at the acknowledged cursor
  std::string layoutText;              // its written form, for the layout header; empty without one
  std::unique_ptr<ShipReader> reader;
  std::string subject;
  std::string cursorFile;
  std::optional<Cursor> acked;  // the last event the server acknowledged
  std::string written;          // the cursor the file holds, as far as this run wrote it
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
  std::chrono::steady_clock::time_point sent;
};

// Publishes the items without waiting for their acknowledgements.
bool PublishBatch(NatsLink* link, const ShipSource& source, Source* s, const std::vector<ShipItem>& items, Batch* batch,
                  std::string* error) {
  batch->source = s;
  batch->sent = std::chrono::steady_clock::now();
  for (const ShipItem& item : items) {
    bool ok;
    if (item.kind == ShipItem::Kind::kEvent) {
      const std::string cursor = FormatCursor(item.cursor);
      ok = link->PublishAsync(s->subject, EventMessage(source, item), cursor, kKindEvent, cursor, error, s->layoutText);
      batch->lastEvent = item.cursor;
      ++batch->events;
    } else {
      ok = link->PublishAsync(s->subject, GapMessage(source, item), item.gapId, kKindGap,
                              item.after ? FormatCursor(*item.after) : std::string(), error);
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
            std::chrono::steady_clock::time_point* lastWrite, std::string* error) {
  const uint64_t through = link->AckedThrough();
  while (!flight->empty() && flight->front().last <= through) {
    const Batch& b = flight->front();
    if (b.lastEvent) b.source->acked = b.lastEvent;
    b.source->shipped += b.events;
    b.source->gaps += b.gaps;
    flight->pop_front();
  }
  const auto now = std::chrono::steady_clock::now();
  if (!force && !flight->empty() && now - *lastWrite < kCursorWriteEvery) return true;
  bool wrote = false;
  for (const auto& s : sources) {
    if (s->cursorFile.empty() || !s->acked) continue;
    std::string text = FormatCursor(*s->acked);
    if (text == s->written) continue;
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

}  // namespace

int RunShip(Session& session, const ShipOptions& o) {
  if (o.databases.empty()) return ReportUsage("ship: name at least one database (or give --consume)");
  if (o.maxInFlight == 0) return ReportUsage("--max-in-flight must be at least 1");
  if (o.replicas < 1) return ReportUsage("--replicas must be at least 1");
  std::string error;
  if (!CheckTransport(o, &error)) return ReportUsage(error);
  std::string host;
  if (!HostIdentity(o.host, &host, &error)) return ReportError(error);

  std::vector<DatabaseSpec> specs;
  for (const std::string& text : o.databases) {
    DatabaseSpec spec;
    if (int status = ParseDatabaseSpec(text, &spec); status != kExitOk) return status;
    specs.push_back(spec);
  }
  if (!session.Open()) return kExitFailure;
  std::vector<std::unique_ptr<Source>> sources;
  for (const DatabaseSpec& spec : specs) {
    auto s = std::make_unique<Source>();
    if (int status = OpenDatabaseToRead(session, spec, &s->db); status != kExitOk) return status;
    bool exists = false;
    if (!ReadLayoutFile(s->db.folder, s->db.recordSize, &s->layout, &exists, &error)) {
      fmt::print(stderr, "logvane: {}; shipping records undecoded\n", error);
      s->layout.fields.clear();
    }
    s->names = std::make_unique<LiveNames>(ReportFolderOf(s->db.folder), s->db.folder,
                                           spec.dynamic ? -1 : int(spec.fixedIndex));
    s->names->OnFirstMiss([label = spec.Label()](uint64_t id, const std::string& reason) {
      fmt::print(stderr, "logvane: database {}: object {} shipped without a name: {} (said once for this reason)\n",
                 label, FormatId(id), reason);
    });
    if (!s->layout.empty()) s->layoutText = FormatLayout(s->layout);
    s->subject = o.subject + "." + SubjectToken(host) + "." + SubjectToken(spec.Label());
    if (!o.cursorFile.empty())
      s->cursorFile = specs.size() == 1 ? o.cursorFile : o.cursorFile + "." + spec.FolderName();
    if (!s->cursorFile.empty()) {
      if (!CheckCursorFolder(s->cursorFile, &error)) return ReportError(error);
      Cursor c;
      if (!ReadCursorFile(s->cursorFile, &c, &exists, &error)) return ReportError(error);
      if (exists) {
        if (c.database != spec.Label()) {
          return ReportUsage(
              fmt::format("{} holds a cursor of database {}, not {}", s->cursorFile, c.database, spec.Label()));
        }
        s->acked = c;
      }
    }
    // A cursor file naming what the database never held is refused
    // before anything is shipped.
    if (!FollowSource(s.get(), false, &error)) return ReportError(error);
    sources.push_back(std::move(s));
  }
  // A batch is what the cursor moves by; several in flight keep the server
  // busy while the oldest is acknowledged.
  const uint64_t batchMax = std::clamp<uint64_t>(o.maxInFlight / 8, 1, 1024);

  NatsLibrary library;
  int64_t backoff = kRetryFirstMs;
  // A full stream is tried again after 1 s, then 2, 4, ... 60 s: a
  // connection made anew does not reset it.
  int64_t fullBackoff = kFullRetryFirstMs;
  uint64_t shippedAtFull = 0;
  bool reportedDown = false;
  std::vector<ShipItem> items;
  auto lastUp = std::chrono::steady_clock::now();
  bool everUp = false;  // a connection was made in this run
  while (!Interrupted()) {
    auto link = std::make_unique<NatsLink>();
    bool definite = false;
    bool up = link->Connect(o, int64_t(o.maxInFlight), &definite, &error);
    // A configuration that never let a connection be made (TLS on one side
    // only, a certificate not trusted, credentials refused) ends the run
    // with its reason; once the server took us, the same failure later is
    // treated as an outage (a server restarting, being reconfigured).
    if (!up && everUp) definite = false;
    if (up) up = link->EnsureStream(o, &definite, &error);
    if (up) {
      for (auto& s : sources) {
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
          if (!link->LastCursor(o.stream, s->subject, &text, &found, &error)) {
            up = false;
            break;
          }
          if (found && ParseCursor(text, &c) && c.database == s->db.spec.Label()) s->acked = c;
          s->resumed = true;
        }
        // The follower's watch goes on before its listing: a record that
        // lands in between wakes the shipper rather than waiting.
        if (!FollowSource(s.get(), !o.once, &error)) return ReportError(error);
      }
    }
    if (!up) {
      if (definite) return ReportError(error);
      if (o.once && std::chrono::steady_clock::now() - lastUp > kOnceGiveUp) return ReportError(error);
      if (!reportedDown) {
        fmt::print(stderr, "logvane: {}; retrying\n", error);
        reportedDown = true;
      }
      SleepMs(backoff);
      backoff = std::min(backoff * 2, kRetryMaxMs);
      continue;
    }
    if (reportedDown) fmt::print(stderr, "logvane: connected to {}\n", RedactServers(o.server));
    reportedDown = false;
    everUp = true;
    backoff = kRetryFirstMs;
    lastUp = std::chrono::steady_clock::now();

    // Reads and publishes while fewer than --max-in-flight messages wait
    // for their acknowledgements, and settles batches as they are
    // acknowledged; waits for acknowledgements only when nothing can be
    // sent, and on the folders only when nothing is in flight either.
    std::deque<Batch> flight;
    bool holed = false;    // since holedSince
    uint64_t answers = 0;  // link->Answers() as last seen, at answeredAt
    auto answeredAt = std::chrono::steady_clock::now();
    auto holedSince = std::chrono::steady_clock::now();
    auto lastWrite = std::chrono::steady_clock::now();
    bool failed = false;
    while (!Interrupted() && !failed) {
      if (!Settle(link.get(), &flight, sources, false, &lastWrite, &error)) return ReportError(error);
      bool any = false;
      bool full = false;
      for (auto& s : sources) {
        // With batches in flight, room for less than a batch waits for the
        // oldest one (reading a few records at a time as single answers
        // come in would cost a look at the folder for each few). Nothing
        // goes past a message that seems lost (a later one was stored and
        // it was not): what is sent after it now would be stored before it
        // when it is sent again.
        const uint64_t room = o.maxInFlight - std::min(o.maxInFlight, link->InFlight());
        if (room == 0 || (room < batchMax && !flight.empty()) || link->Holed()) {
          full = true;
          break;
        }
        items.clear();
        if (!s->reader->Poll(size_t(std::min(room, batchMax)), &items, &error)) return ReportError(error);
        if (items.empty()) continue;
        any = true;
        LiveNames* names = s->names.get();
        ShipSource source{host, &s->db, &s->layout, [names](uint64_t id) { return names->Name(id); },
                          [names](uint64_t id) { return names->Type(id); }};
        Batch batch;
        if (!PublishBatch(link.get(), source, s.get(), items, &batch, &error)) {
          failed = true;
          break;
        }
        flight.push_back(std::move(batch));
      }
      if (failed) break;
      if (any && !full) continue;  // there may be more to read, and room for it
      if (!flight.empty()) {
        // The oldest batch decides both the cursor and the room.
        if (!link->AwaitAcks(flight.front().last, kAckSliceMs, &error)) {
          failed = true;
          break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!link->Holed()) {
          holed = false;
        } else if (!holed) {
          holed = true;
          holedSince = now;
        }
        if (link->Answers() != answers) {
          answers = link->Answers();
          answeredAt = now;
        }
        if (now - std::max(answeredAt, flight.front().sent) > kSilentLostAfter) {
          // Messages in flight and not one answer for this long: they went
          // with a node (a stream leader killed while they were on their
          // way to it); a healthy server answers within milliseconds.
          error = fmt::format("no answer for {} ms to {} messages in flight",
                              std::chrono::duration_cast<std::chrono::milliseconds>(kSilentLostAfter).count(),
                              link->InFlight());
          failed = true;
          break;
        }
        if (holed && now - holedSince > kLostAfter) {
          // Answers come in the order published: one passed over this long
          // was lost (a stream leader that went away with it).
          error = fmt::format("message {} of the link was not acknowledged while later ones were",
                              link->AckedThrough() + 1);
          failed = true;
          break;
        }
        if (link->AckedThrough() < flight.front().last &&
            now - flight.front().sent > std::chrono::milliseconds(kAckTimeoutMs)) {
          error = fmt::format("no acknowledgement within {} s", kAckTimeoutMs / 1000);
          failed = true;
          break;
        }
        continue;
      }
      if (o.once) {
        ReportSummaries(sources);
        return kExitOk;
      }
      if (!WaitForChanges(sources, kIdleRecheckMs, &error)) return ReportError(error);
    }
    if (!failed && !flight.empty()) {
      // Stopped: what is on its way gets a moment to be acknowledged, so
      // that the cursor file says all that was shipped.
      (void)link->AwaitAcks(link->Published(), kAckSliceMs * 10, &error);
    }
    // What was acknowledged before a failure stays acknowledged: the next
    // link resends from the end of it.
    if (!Settle(link.get(), &flight, sources, true, &lastWrite, &error)) return ReportError(error);
    if (failed && link->RefusedAsFull()) {
      if (o.once) {
        // The stream's own word on where its stored prefix ends, kept in
        // the cursor file (a batch refused in part moved no cursor).
        if (!link->StoredAfterRefusal()) {
          for (auto& src : sources) {
            std::string text, why;
            bool found = false;
            Cursor c;
            if (!link->LastCursor(o.stream, src->subject, &text, &found, &why) || !found || !ParseCursor(text, &c) ||
                c.database != src->db.spec.Label())
              continue;
            src->acked = c;
            if (!src->cursorFile.empty() && !WriteCursorFile(src->cursorFile, c, &why)) return ReportError(why);
          }
        }
        ReportSummaries(sources);
        return ReportError(
            fmt::format("stream {} is full and refused what was sent ({}); the cursor stays at "
                        "the last message it stored",
                        o.stream, error));
      }
      // Publishing stops until the stream has room. Refusals for want of
      // room come in order, so unless something was stored after one, the
      // stream's last message is the end of the stored prefix: the next
      // link starts there, and a limit raised after the duplicate window
      // repeats nothing.
      if (!link->StoredAfterRefusal()) {
        for (auto& src : sources) src->resumed = false;
      }
      uint64_t shipped = 0;
      for (const auto& src : sources) shipped += src->shipped;
      if (shipped != shippedAtFull) fullBackoff = kFullRetryFirstMs;  // it had room again since
      shippedAtFull = shipped;
      fmt::print(stderr, "logvane: stream {} is full: {}; publishing stops, trying again in {} s\n", o.stream, error,
                 double(fullBackoff) / 1000.0);
      reportedDown = true;
      SleepMs(fullBackoff);
      fullBackoff = std::min(fullBackoff * 2, kFullRetryMaxMs);
    } else if (failed) {
      fmt::print(stderr, "logvane: {}; resending from the last acknowledged cursor\n", error);
      reportedDown = true;
      SleepMs(backoff);
      backoff = std::min(backoff * 2, kRetryMaxMs);
    }
  }
  for (auto& s : sources) {
    fmt::print(stderr, "logvane: stopped shipping database {} after {} events, {} gaps{}\n", s->db.spec.Label(),
               s->shipped, s->gaps, s->acked ? ", cursor " + FormatCursor(*s->acked) : std::string());
    ReportUnnamed(*s);
  }
  return kExitOk;
}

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

int RunConsume(const ShipOptions& o) {
  std::string error;
  if (!CheckTransport(o, &error)) return ReportUsage(error);
  NatsLibrary library;
  NatsLink link;
  bool definite = false;
  if (!link.Connect(o, 1, &definite, &error)) return ReportError(error);
  const std::string filter = o.subject.find_first_of("*>") == std::string::npos ? o.subject + ".>" : o.subject;
  if (!CheckConsumed(&link, o, filter, &error)) return ReportError(error);
  // A pull consumer: the reader asks for each batch when it has printed the
  // last, so however large the stream, the server never sends faster than
  // it is read and nothing is dropped as a slow consumer. No acknowledgements
  // (reading back changes nothing); an ephemeral consumer goes with us.
  jsSubOptions so;
  jsSubOptions_Init(&so);
  so.Stream = o.stream.c_str();
  so.Config.AckPolicy = js_AckNone;
  so.Config.DeliverPolicy = js_DeliverAll;
  natsSubscription* sub = nullptr;
  jsErrCode jerr = jsErrCode(0);
  natsStatus s = js_PullSubscribe(&sub, link.js(), filter.c_str(), nullptr, nullptr, &so, &jerr);
  if (s != NATS_OK) {
    if (jerr == JSStreamNotFoundErr) return ReportError(fmt::format("no stream {}", o.stream));
    return ReportError(fmt::format("subscribing to {} of stream {}: {}{}", filter, o.stream, natsStatus_GetText(s),
                                   jerr != 0 ? fmt::format(" (JetStream error {}: the subject filter may take none "
                                                           "of the stream's subjects)",
                                                           int(jerr))
                                             : std::string()));
  }
  struct SubCloser {
    natsSubscription* sub;
    ~SubCloser() {
      (void)natsSubscription_Unsubscribe(sub);
      natsSubscription_Destroy(sub);
    }
  } closer{sub};
  constexpr int kFetch = 1024;
  while (!Interrupted()) {
    natsMsgList list{nullptr, 0};
    s = natsSubscription_Fetch(&list, sub, kFetch, o.idleMs, &jerr);
    if (s == NATS_TIMEOUT && list.Count == 0) break;  // nothing more for --idle-ms
    if (s != NATS_OK && s != NATS_TIMEOUT) {
      natsMsgList_Destroy(&list);
      return ReportError(fmt::format("reading stream {}: {}", o.stream, natsStatus_GetText(s)));
    }
    for (int i = 0; i < list.Count; ++i) PrintConsumed(list.Msgs[i]);
    natsMsgList_Destroy(&list);
  }
  return kExitOk;
}

}  // namespace lgvcli
