#include "collect/collector.h"

#include <poll.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "collect/ack_sender.h"
#include "collect/batch_prefetch.h"
#include "collect/central_store.h"
#include "collect/pull_consumer.h"
#include "collect/shipped_message.h"
#include "exit_codes.h"
#include "interrupt.h"
#include "logvane/survey.h"
#include "output.h"
#include "ship/nats_link.h"
#include "ship/server_list.h"
#include "ship/ship_format.h"
#include "watch/default_budget.h"

namespace lgvcli::collect {
namespace {

// Messages asked for at once, and batches asked for ahead: while a batch is
// stored, the next is read, the one after it fetched, and the one before it
// acknowledged - at most four batches (16000 messages, below the consumer's
// 20000 unacknowledged) out at a time.
constexpr int kBatchMax = 4000;
constexpr int kBatchesAhead = 2;
// A fetch waits this long for a first message, so that a stop is seen soon;
// with --once less, since the end is told by the consumer's counts (Drained)
// and the fetches still out then are waited for.
constexpr int64_t kFetchWaitMs = 250;
constexpr int64_t kOnceFetchWaitMs = 50;
// --once gives up when the server stays out of reach this long.
constexpr auto kOnceGiveUp = std::chrono::seconds(30);

void SleepMs(int64_t ms) { (void)::poll(nullptr, 0, int(ms)); }

uint64_t StreamSequence(natsMsg* msg) {
  jsMsgMetaData* meta = nullptr;
  if (natsMsg_GetMetaData(&meta, msg) != NATS_OK) return 0;
  const uint64_t seq = meta->Sequence.Stream;
  jsMsgMetaData_Destroy(meta);
  return seq;
}

// The limits of a run: the ones given, or the default budget (as the
// watcher's: the lesser of 10% of the file system and 4 GiB for the whole
// folder, segments of a sixteenth of it, daily), the byte budget set on the
// service so that it counts every database of the folder.
int PlanLimits(Session& session, std::vector<LimitSetting>* limits, RecordedLimits* recorded) {
  recorded->setBy = "collect";
  if (!limits->empty()) {
    for (const LimitSetting& l : *limits) SetRecordedLimit(recorded, l.name, l.value);
    return kExitOk;
  }
  struct statvfs vfs {};
  if (::statvfs(session.folder().c_str(), &vfs) != 0) {
    return ReportError(fmt::format("statvfs {}: {}", session.folder(), std::strerror(errno)));
  }
  logvane::survey::FolderEntry folder;
  if (logvane::tResult r = logvane::survey::ListFolder(session.folder(), false, &folder); logvane::Failed(r)) {
    return ReportFailure("listing " + session.folder(), r);
  }
  // What the byte limit does not count: all but the databases' segments.
  uint64_t reserved = folder.globalBytes + folder.globalSetAsideBytes + folder.otherBytes;
  for (const auto& d : folder.databases) reserved += d.setAsideBytes + d.foreignBytes;
  watch::BudgetPlan plan = watch::PlanBudget(uint64_t(vfs.f_blocks) * uint64_t(vfs.f_frsize), reserved);
  *recorded = watch::RecordPlan(plan);
  recorded->setBy = "collect";
  for (LimitSetting l : plan.limits) {
    if (l.type == logvane::LIMIT_TOTAL_BYTES) {
      l.name = "service-bytes";
      l.type = logvane::LIMIT_SERVICE_BYTES;
      l.serviceWide = true;
    }
    limits->push_back(l);
  }
  recorded->limits.clear();
  for (const LimitSetting& l : *limits) recorded->limits.emplace_back(l.name, l.value);
  return kExitOk;
}

}  // namespace

namespace {

// One run's loop state and its steps.
class Collector {
 public:
  Collector(Session& session, const CollectOptions& o, CentralStore& store) : session_(session), o_(o), store_(store) {}

  // Stores and flushes one batch, then hands its acknowledgements to acks
  // (ack_sender.h). False with *error when the
  // link failed (what was not acknowledged comes again) ; *status set when
  // the folder failed for good.
  bool Settle(AckSender& acks, BatchPrefetch::Fetched& f, int* status, std::string* error);
  std::string Summary(bool stopped) const;
  // Writes the sources' last positions down (CentralStore::SaveStates); a
  // failure is said and changes nothing else: the files already say it.
  void SaveStates() {
    std::string error;
    if (!store_.SaveStates(&error)) fmt::print(stderr, "logvane: collect: {}\n", error);
  }

 private:
  // What each message of the batch is: an index into the store's plan, or
  // one of these.
  static constexpr int kDropped = -1;  // a duplicate, or not ours: acknowledged as it is
  [[nodiscard]] int ClassifyAll(BatchPrefetch::Fetched& f, std::vector<int>* plan);
  // Retries with growing back-off until it works or a stop comes; false
  // when stopped first.
  bool StoreAll();
  bool CommitStored();

  Session& session_;
  const CollectOptions& o_;
  CentralStore& store_;
};

int Collector::ClassifyAll(BatchPrefetch::Fetched& f, std::vector<int>* plan) {
  plan->clear();
  int planned = 0;
  for (int i = 0; i < f.batch->size(); ++i) {
    const size_t k = size_t(i);
    std::string& why = f.why[k];
    CentralStore::Verdict v = CentralStore::Verdict::kForeign;
    int status = kExitOk;
    if (f.ours[k] != 0) v = store_.Classify(f.messages[k], &why, &status);
    if (status != kExitOk) return status;
    if (v == CentralStore::Verdict::kForeign) {
      natsMsg* msg = f.batch->at(i);
      store_.CountForeign();
      fmt::print(stderr,
                 "logvane: collect: stream {} message {} on {} is not a shipped event: {}; acknowledged, "
                 "stored nowhere\n",
                 o_.stream, StreamSequence(msg), RawOf(msg).subject, why);
    }
    plan->push_back(v == CentralStore::Verdict::kStore ? planned++ : kDropped);
  }
  return kExitOk;
}

bool Collector::StoreAll() {
  int64_t backoff = kRetryFirstMs;
  bool said = false;
  while (!store_.AllStored()) {
    std::string error;
    logvane::tResult code = logvane::LGV_OK;
    if (store_.StoreNext(&error, &code)) {
      if (said) fmt::print(stderr, "logvane: collect: storing again in {}\n", session_.folder());
      said = false;
      backoff = kRetryFirstMs;
      continue;
    }
    if (!said) {
      fmt::print(stderr,
                 "logvane: collect: {}: 0x{:08X} {} (is {} full?); nothing more is acknowledged until it "
                 "can be stored; retrying\n",
                 error, uint32_t(code), ResultText(code), session_.folder());
      said = true;
    }
    if (Interrupted()) return false;
    SleepMs(backoff);
    backoff = std::min(backoff * 2, kRetryMaxMs);
  }
  return true;
}

bool Collector::CommitStored() {
  int64_t backoff = kRetryFirstMs;
  for (bool said = false;;) {
    std::string error;
    if (store_.Commit(&error)) return true;
    if (!said) fmt::print(stderr, "logvane: collect: {}; nothing is acknowledged until it works; retrying\n", error);
    said = true;
    if (Interrupted()) return false;
    SleepMs(backoff);
    backoff = std::min(backoff * 2, kRetryMaxMs);
  }
}

bool Collector::Settle(AckSender& acks, BatchPrefetch::Fetched& f, int* status, std::string* error) {
  std::vector<int> plan;
  *status = ClassifyAll(f, &plan);
  if (*status != kExitOk) return true;
  if (!store_.BeginBatch(error)) {
    *status = ReportError(*error);
    return true;
  }
  // Stopped while the disk refused: what was stored is flushed and
  // acknowledged, the rest comes again to the next run.
  (void)StoreAll();
  const size_t stored = store_.StoredCount();
  if (!CommitStored()) {
    *status =
        ReportError(fmt::format("stopped before {} could be flushed; nothing of the last batch was "
                                "acknowledged",
                                session_.folder()));
    return true;
  }
  // Stored and flushed: acknowledged while the next batch is stored.
  std::vector<uint8_t> ack(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) ack[i] = plan[i] == kDropped || size_t(plan[i]) < stored ? 1 : 0;
  return acks.Send(std::move(f.batch), std::move(ack), error);
}

std::string Collector::Summary(bool stopped) const {
  const CollectCounts& c = store_.counts();
  return fmt::format(
      "logvane: collect{}: {} records stored from {} {}, {} duplicates dropped, {} gaps, {} "
      "messages not ours",
      stopped ? " stopped" : "", c.records, c.sources.size(), c.sources.size() == 1 ? "source" : "sources",
      c.duplicates, c.gaps, c.foreign);
}

enum class LinkEnd { kStopped, kDrained, kLost, kFailed };

// Takes batches over one link until a stop (the batches fetched ahead are
// stored too: they were delivered), --once finds nothing pending, or the
// link fails (*error); kFailed with *status when the folder failed for good.
LinkEnd ConsumeLink(PullConsumer& consumer, Collector& collector, const CollectOptions& o,
                    std::chrono::steady_clock::time_point* lastUp, int* status, std::string* error) {
  MessageReader reader;
  AckSender acks(consumer);
  BatchPrefetch prefetch(consumer, reader, kBatchMax, o.once ? kOnceFetchWaitMs : kFetchWaitMs);
  for (int i = 0; i < kBatchesAhead; ++i) prefetch.Start();
  bool stopping = false;
  while (prefetch.started() > 0) {
    BatchPrefetch::Fetched f = prefetch.Take();
    if (!f.ok) {
      *error = f.error;
      return LinkEnd::kLost;
    }
    *lastUp = std::chrono::steady_clock::now();
    stopping = stopping || Interrupted();
    if (f.batch->size() == 0) {
      if (!acks.Finish(error)) return LinkEnd::kLost;
      collector.SaveStates();
      if (stopping) continue;
      bool drained = false;
      if (o.once && consumer.Drained(&drained, error) && drained) return LinkEnd::kDrained;
      prefetch.Start();
      continue;
    }
    if (!stopping) prefetch.Start();
    const bool linked = collector.Settle(acks, f, status, error);
    prefetch.Recycle(std::move(f.messages));
    if (*status != kExitOk) return LinkEnd::kFailed;
    if (!linked) return LinkEnd::kLost;
  }
  return acks.Finish(error) ? LinkEnd::kStopped : LinkEnd::kLost;
}

}  // namespace

int RunCollect(Session& session, const CollectOptions& o) {
  if (o.server.empty()) return ReportUsage("collect: --server is required");
  ShipOptions transport;
  transport.server = o.server;
  transport.tlsCa = o.tlsCa;
  transport.insecure = o.insecure;
  std::string error;
  if (!CheckTransport(transport, &error)) return ReportUsage(error);
  std::vector<LimitSetting> limits;
  if (!ParseLimits(o.limits, &limits, &error)) return ReportUsage(error);
  // The folder's writer lock: one collector (one writer of any kind) per folder.
  if (!session.Open(Session::Folder::kMayCreate, Session::Access::kWrite)) return kExitFailure;
  RecordedLimits recorded;
  if (int status = PlanLimits(session, &limits, &recorded); status != kExitOk) return status;
  fmt::print(stderr, "logvane: collect: limits {}\n", LimitsText(recorded, false));
  CentralStore store(session, limits, recorded);
  Collector collector(session, o, store);
  NatsLibrary library;
  int64_t backoff = kRetryFirstMs;
  bool reportedDown = false;
  auto lastUp = std::chrono::steady_clock::now();
  while (!Interrupted()) {
    PullConsumer consumer;
    bool definite = false;
    if (!consumer.Open(o, &definite, &error)) {
      if (definite) return ReportError(error);
      if (o.once && std::chrono::steady_clock::now() - lastUp > kOnceGiveUp) return ReportError(error);
      if (!reportedDown) fmt::print(stderr, "logvane: collect: {}; retrying\n", error);
      reportedDown = true;
      SleepMs(backoff);
      backoff = std::min(backoff * 2, kRetryMaxMs);
      continue;
    }
    if (reportedDown) fmt::print(stderr, "logvane: collect: connected to {}\n", RedactServers(o.server));
    reportedDown = false;
    backoff = kRetryFirstMs;
    int status = kExitOk;
    const LinkEnd end = ConsumeLink(consumer, collector, o, &lastUp, &status, &error);
    if (end == LinkEnd::kFailed) return status;
    if (end == LinkEnd::kDrained) {
      collector.SaveStates();
      fmt::print(stderr, "{}\n", collector.Summary(false));
      return kExitOk;
    }
    if (end == LinkEnd::kLost && !Interrupted()) {
      fmt::print(stderr, "logvane: collect: {}; connecting again\n", error);
      reportedDown = true;
    }
  }
  collector.SaveStates();
  fmt::print(stderr, "{}\n", collector.Summary(true));
  return kExitOk;
}

}  // namespace lgvcli::collect
