// Fetches a consumer's batches one ahead: the next batch is asked for, on a
// thread of its own, while the collector stores the one before, so that the
// server's answer and the storing overlap. Batches are still taken, stored
// and acknowledged one after another in stream order; a batch fetched ahead
// and never taken (the link failed) is not acknowledged and comes again.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "collect/pull_consumer.h"

namespace lgvcli::collect {

class BatchPrefetch {
 public:
  struct Fetched {
    bool ok = false;
    std::unique_ptr<FetchedBatch> batch;
    std::string error;
  };

  BatchPrefetch(PullConsumer& consumer, int max, int64_t waitMs) : consumer_(consumer), max_(max), waitMs_(waitMs) {}
  // Waits for a fetch still running: it uses the consumer.
  ~BatchPrefetch() {
    if (pending_.valid()) pending_.wait();
  }
  BatchPrefetch(const BatchPrefetch&) = delete;
  BatchPrefetch& operator=(const BatchPrefetch&) = delete;

  // Asks for the next batch; at most one is asked for at a time.
  void Start() {
    pending_ = std::async(std::launch::async, [this] {
      Fetched f;
      f.batch = std::make_unique<FetchedBatch>();
      f.ok = consumer_.Fetch(max_, waitMs_, f.batch.get(), &f.error);
      return f;
    });
  }
  bool started() const { return pending_.valid(); }
  // The batch asked for last (waits for it).
  Fetched Take() { return pending_.get(); }

 private:
  PullConsumer& consumer_;
  const int max_;
  const int64_t waitMs_;
  std::future<Fetched> pending_;
};

}  // namespace lgvcli::collect
