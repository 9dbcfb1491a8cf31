// Fetches a consumer's batches ahead and reads their messages
// (shipped_message.h), on threads of their own, while the collector stores
// the batch before: the server's answer, the reading and the storing
// overlap. Each batch asked for is fetched after the one before it was
// fetched, and read after the one before it was read, so batches come out
// in stream order, read by one reader at a time; they are still taken,
// stored and acknowledged one after another. A batch fetched ahead and never
// taken (the link failed, a stop) is not acknowledged and comes again.
#pragma once

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collect/pull_consumer.h"
#include "collect/shipped_message.h"

namespace lgvcli::collect {

class BatchPrefetch {
 public:
  struct Fetched {
    bool ok = false;
    std::unique_ptr<FetchedBatch> batch;
    std::string error;
    // Per message of the batch: read as ours (the message), or not (why).
    std::vector<uint8_t> ours;
    std::vector<ShippedMessage> messages;
    std::vector<std::string> why;
  };

  // reader: used by one asked-for batch at a time (they read in turn).
  BatchPrefetch(PullConsumer& consumer, MessageReader& reader, int max, int64_t waitMs)
      : consumer_(consumer), reader_(reader), max_(max), waitMs_(waitMs) {}
  // Waits for every batch still on its way: they use the consumer.
  ~BatchPrefetch() {
    for (auto& f : pending_) f.wait();
  }
  BatchPrefetch(const BatchPrefetch&) = delete;
  BatchPrefetch& operator=(const BatchPrefetch&) = delete;

  // Asks for one more batch.
  void Start() {
    std::shared_future<void> fetchedBefore = fetched_;
    std::shared_future<void> readBefore = read_;
    auto fetched = std::make_shared<std::promise<void>>();
    auto read = std::make_shared<std::promise<void>>();
    fetched_ = fetched->get_future().share();
    read_ = read->get_future().share();
    pending_.push_back(std::async(std::launch::async, [this, fetchedBefore, readBefore, fetched, read] {
      Fetched f;
      f.batch = std::make_unique<FetchedBatch>();
      if (fetchedBefore.valid()) fetchedBefore.wait();
      f.ok = consumer_.Fetch(max_, waitMs_, f.batch.get(), &f.error);
      fetched->set_value();
      if (readBefore.valid()) readBefore.wait();
      if (f.ok) ReadAll(&f);
      read->set_value();
      return f;
    }));
  }
  // Batches asked for and not taken.
  size_t started() const { return pending_.size(); }
  // The oldest batch asked for and not taken (waits for it).
  Fetched Take() {
    Fetched f = pending_.front().get();
    pending_.pop_front();
    return f;
  }
  // Gives a taken batch's messages back, to be read into again (their
  // buffers keep their room).
  void Recycle(std::vector<ShippedMessage>&& messages) {
    std::lock_guard<std::mutex> guard(spareLock_);
    if (spare_.size() < kSpares) spare_.push_back(std::move(messages));
  }

 private:
  void ReadAll(Fetched* f) {
    {
      std::lock_guard<std::mutex> guard(spareLock_);
      if (!spare_.empty()) {
        f->messages = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    const size_t n = size_t(f->batch->size());
    f->ours.resize(n);
    f->messages.resize(n);
    f->why.resize(n);
    for (size_t i = 0; i < n; ++i) {
      f->ours[i] = reader_.Read(RawOf(f->batch->at(int(i))), &f->messages[i], &f->why[i]) ? 1 : 0;
    }
  }

  PullConsumer& consumer_;
  MessageReader& reader_;
  const int max_;
  const int64_t waitMs_;
  std::deque<std::future<Fetched>> pending_;  // in the order asked for
  std::shared_future<void> fetched_;          // the last asked-for batch was fetched
  std::shared_future<void> read_;             // ... and read
  static constexpr size_t kSpares = 4;
  std::mutex spareLock_;                            // guards spare_
  std::vector<std::vector<ShippedMessage>> spare_;  // messages given back, for the next batches
};

}  // namespace lgvcli::collect
