// logvane add DB [--record-size N] [--hex HEX]... [--input FILE|-] [--limit NAME=VALUE]... [--quiet] [--ids FILE]
//
// Appends one record per --hex value, then the fixed-size records of FILE or
// standard input as they arrive, and prints one event id per line as each
// record is stored, so that a producer can pipe events in and see them land.
// Into a terminal it keeps one progress line on stderr instead (nobody reads
// a screenful of ids); --quiet prints no ids at all; --ids FILE writes them
// to FILE instead of stdout. Input is read in blocks; ids are written in
// blocks too, and whenever the input stalls, so a producer that waits for
// its ids sees them before it sends more. Ctrl-C or SIGTERM ends
// after the record being stored, with a one-line summary on stderr.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "command.h"
#include "database.h"
#include "exit_codes.h"
#include "hex.h"
#include "ids.h"
#include "interrupt.h"
#include "limit_setting.h"
#include "logvane/constants.h"
#include "logvane/survey.h"
#include "output.h"

namespace lgvcli {

using logvane::survey::ReadSegmentsHeader;
using logvane::survey::SegmentsHeader;
namespace {

// Largest record the command line creates a database with: the engine's.
constexpr uint32_t kMaxRecordSize = logvane::MAX_RECORD_SIZE;

struct AddOptions {
  std::string database;
  uint32_t recordSize = 0;
  std::vector<std::string> hex;
  std::string input;
  std::vector<std::string> limits;
  bool quiet = false;
  std::string ids;  // a file for the ids instead of stdout
};

// Bytes of input read at once: a whole number of records, at least one.
constexpr size_t kInputBlock = 256 * 1024;
// Ids collected before they are written to an --ids file.
constexpr size_t kIdsFlushAt = 64 * 1024;

// What becomes of each stored record's id.
class IdReport {
 public:
  // idsFd: the --ids file (closed here), or -1 for stdout.
  IdReport(bool quiet, int idsFd, std::string idsPath)
      : quiet_(quiet), terminal_(!quiet && StdoutIsTerminal()), idsFd_(idsFd), idsPath_(std::move(idsPath)) {}
  ~IdReport() {
    if (shown_) fmt::print(stderr, "\n");
    if (idsFd_ >= 0) {
      (void)WriteIds();  // a run that ends early keeps the ids of what it stored
      ::close(idsFd_);
    }
  }
  IdReport(const IdReport&) = delete;
  IdReport& operator=(const IdReport&) = delete;

  // kExitOk, or the status of a failed write to the --ids file (said on stderr).
  [[nodiscard]] int Stored(uint64_t id) {
    ++count_;
    last_ = id;
    if (idsFd_ >= 0) {
      AppendHex64(&ids_, id);
      ids_.push_back('\n');
      if (ids_.size() >= kIdsFlushAt && !WriteIds()) return IdsFailed();
    } else if (!quiet_ && !terminal_) {
      line_.clear();
      AppendHex64(&line_, id);
      PrintLine(line_);
    }
    if (!terminal_) return kExitOk;
    // At most a few redraws a second; the first record shows at once.
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - drawn_ < std::chrono::milliseconds(200)) return kExitOk;
    Draw();
    drawn_ = now;
    return kExitOk;
  }
  // Before a read from input that may wait: what is stored is said.
  [[nodiscard]] int BeforeRead(int inputFd) {
    if (idsFd_ < 0) {
      FlushOutputIfInputStalls(inputFd);
      return kExitOk;
    }
    if (ids_.empty()) return kExitOk;
    struct pollfd p {
      inputFd, POLLIN, 0
    };
    if (::poll(&p, 1, 0) == 1) return kExitOk;
    return WriteIds() ? kExitOk : IdsFailed();
  }
  // The last state, once the run ends.
  [[nodiscard]] int Finish() {
    if (terminal_ && count_ != 0) Draw();
    if (idsFd_ >= 0 && !WriteIds()) return IdsFailed();
    return kExitOk;
  }
  uint64_t count() const { return count_; }
  uint64_t last() const { return last_; }

 private:
  void Draw() {
    fmt::print(stderr, "\r{} records added, last {}", count_, FormatId(last_));
    std::fflush(stderr);
    shown_ = true;
  }
  bool WriteIds() {
    if (idsErrno_ != 0) return false;
    size_t done = 0;
    while (done < ids_.size()) {
      ssize_t n = ::write(idsFd_, ids_.data() + done, ids_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        idsErrno_ = n < 0 ? errno : EIO;
        break;
      }
      done += size_t(n);
    }
    ids_.clear();
    return idsErrno_ == 0;
  }
  int IdsFailed() {
    return ReportError(fmt::format("writing {}: {} (the records are stored; {} added, the last {})", idsPath_,
                                   std::strerror(idsErrno_), count_, FormatId(last_)));
  }
  bool quiet_;
  bool terminal_;
  int idsFd_;
  std::string idsPath_;
  std::string ids_;   // ids not yet written to the --ids file
  int idsErrno_ = 0;  // the failed write to it, 0 for none
  std::string line_;  // one id line for stdout, its buffer kept
  bool shown_ = false;
  uint64_t count_ = 0;
  uint64_t last_ = 0;
  std::chrono::steady_clock::time_point drawn_{};
};

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

int Append(Session& session, const OpenedDatabase& db, const uint8_t* record, IdReport* report) {
  uint64_t id = 0;
  logvane::tResult r = session.api()->AddEvent(db.index, record, db.recordSize, &id);
  if (logvane::Failed(r)) return ReportFailure(fmt::format("AddEvent({})", db.spec.Label()), r);
  session.MarkKept();
  return report->Stored(id);
}

int EndInterrupted(IdReport* report) {
  (void)report->Finish();  // a failure to write ids says so; the run ends interrupted all the same
  fmt::print(stderr, "{}logvane: interrupted: {} records added{}\n", StdoutIsTerminal() && report->count() ? "\n" : "",
             report->count(), report->count() != 0 ? ", the last " + FormatId(report->last()) : std::string());
  return kExitInterrupted;
}

// Reads whole records as they arrive, in blocks: read(2) returns what the
// producer wrote so far (up to a block), and every record whose last byte
// is in is appended before the next read.
// fd: the input, opened by the caller before anything was created.
int AppendStream(Session& session, const OpenedDatabase& db, const std::string& input, int fd, IdReport* report) {
  const size_t size = db.recordSize;
  std::vector<uint8_t> block(size * std::max<size_t>(1, kInputBlock / size));
  size_t filled = 0;
  for (;;) {
    if (Interrupted()) return EndInterrupted(report);
    if (int status = report->BeforeRead(fd); status != kExitOk) return status;
    // A reader of the ids may answer them with Ctrl-C: it must not find the
    // run waiting for input it will never send.
    if (Interrupted()) return EndInterrupted(report);
    ssize_t n = ::read(fd, block.data() + filled, block.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return ReportError(fmt::format("reading {}: {}", input == "-" ? "standard input" : input, std::strerror(errno)));
    if (n == 0) break;
    filled += size_t(n);
    // Records that were read are stored, even when Ctrl-C came meanwhile:
    // the producer sent them and cannot get them back.
    const size_t whole = filled - filled % size;
    for (size_t at = 0; at < whole; at += size) {
      if (int status = Append(session, db, block.data() + at, report); status != kExitOk) return status;
    }
    if (whole != 0 && whole != filled) std::memmove(block.data(), block.data() + whole, filled - whole);
    filled -= whole;
  }
  if (filled != 0) {
    return ReportError(fmt::format("{} ended inside a record: {} of {} bytes left over, not added",
                                   input == "-" ? "standard input" : input, filled, db.recordSize));
  }
  return kExitOk;
}

int RunAdd(Session& session, const AddOptions& o) {
  DatabaseSpec spec;
  if (int status = ParseDatabaseSpec(o.database, &spec); status != kExitOk) return status;
  std::vector<LimitSetting> limits;
  if (std::string error; !ParseLimits(o.limits, &limits, &error)) return ReportUsage(error);
  std::vector<std::vector<uint8_t>> records;
  for (const std::string& text : o.hex) {
    std::vector<uint8_t> bytes;
    if (!ParseHex(text, &bytes) || bytes.empty())
      return ReportUsage("--hex takes pairs of hexadecimal digits, got '" + text + "'");
    records.push_back(std::move(bytes));
  }
  if (records.empty() && o.input.empty()) return ReportUsage("add: give --hex HEX or --input FILE|-");
  // Checked before anything opens: a database that --record-size would
  // create must not be made for records that are then refused.
  // (An existing database's size is checked once it is open, which
  // changes nothing.)
  const bool creates = o.recordSize != 0 && ReadSegmentsHeader(session.folder() + "/" + spec.FolderName()).state ==
                                                SegmentsHeader::State::kMissing;
  for (const auto& bytes : records) {
    if (creates && bytes.size() != o.recordSize) {
      return ReportError(fmt::format("a --hex record has {} bytes, not --record-size {}; database {} was not created",
                                     bytes.size(), o.recordSize, spec.Label()));
    }
  }

  // The input opens first: a file that is not there must not leave a new
  // report folder or database behind.
  int fd = STDIN_FILENO;
  if (!o.input.empty() && o.input != "-") {
    fd = ::open(o.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReportError(fmt::format("opening {}: {}", o.input, std::strerror(errno)));
  }
  FdCloser closer(fd);
  // So does the ids file, for the same reason.
  int idsFd = -1;
  if (!o.ids.empty()) {
    idsFd = ::open(o.ids.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (idsFd < 0) return ReportError(fmt::format("opening {}: {}", o.ids, std::strerror(errno)));
  }
  IdReport report(o.quiet, idsFd, o.ids);

  if (!session.Open(Session::Folder::kMayCreate, Session::Access::kWrite)) return kExitFailure;
  OpenedDatabase db;
  if (int status = OpenDatabase(session, spec, o.recordSize, &db); status != kExitOk) return status;
  for (const auto& bytes : records) {
    if (bytes.size() != db.recordSize) {
      return ReportError(
          fmt::format("a --hex record has {} bytes; database {} holds {}-byte records, nothing was added", bytes.size(),
                      spec.Label(), db.recordSize));
    }
  }

  for (const LimitSetting& l : limits) {
    uint32_t target = l.serviceWide ? logvane::ALL_DATABASES : db.index;
    logvane::tResult r = session.api()->SetDatabaseLimit(target, l.type, uint32_t(l.value), uint32_t(l.value >> 32));
    if (logvane::Failed(r)) return ReportFailure(fmt::format("SetDatabaseLimit({}, {})", l.name, l.value), r);
  }
  for (const auto& bytes : records) {
    if (Interrupted()) return EndInterrupted(&report);
    if (int status = Append(session, db, bytes.data(), &report); status != kExitOk) return status;
  }
  int status = kExitOk;
  if (!o.input.empty()) status = AppendStream(session, db, o.input, fd, &report);
  if (status == kExitInterrupted) return status;
  int finished = report.Finish();
  return status != kExitOk ? status : finished;
}

}  // namespace

void DefineAddCommand(CLI::App& app, CommandRun* run) {
  auto o = std::make_shared<AddOptions>();
  CLI::App* sub = app.add_subcommand("add", "append events and print their ids");
  sub->add_option("database", o->database, "1..47, or the name of a dynamic database")->required();
  sub->add_option("--record-size", o->recordSize, "record size in bytes; needed only to create the database")
      ->check(CLI::Range(1u, kMaxRecordSize));
  sub->add_option("--hex", o->hex, "one record in hexadecimal (repeatable)")->allow_extra_args(false);
  sub->add_option("--input", o->input, "file of fixed-size records, or - for standard input");
  sub->add_option("--limit", o->limits,
                  "NAME=VALUE for this run: segment-events, segment-bytes, segment-age, total-events, total-bytes, "
                  "oldest-age, service-bytes (sizes K/M/G, ages s/m/h/d)")
      ->allow_extra_args(false);
  sub->add_flag("-q,--quiet", o->quiet, "print no ids (into a terminal, add shows a progress line on stderr instead)");
  sub->add_option("--ids", o->ids, "write the ids, one per line, to FILE (replaced) instead of stdout");
  sub->callback([o, run] { *run = [o](Session& s) { return RunAdd(s, *o); }; });
}

}  // namespace lgvcli
