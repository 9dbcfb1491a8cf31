// Sends a stored batch's acknowledgements on a thread of its own, so that
// the collector stores the next batch meanwhile. A batch is handed over only
// after it was stored and flushed (the order exactly once needs); at most
// one batch's acknowledgements are on their way at a time, and the batch's
// messages are destroyed there once acknowledged. A failure (the link lost)
// is told by the next Send or by Finish: what was not acknowledged comes
// again and is dropped as stored.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "collect/pull_consumer.h"

namespace lgvcli::collect {

class AckSender {
 public:
  explicit AckSender(PullConsumer& consumer) : consumer_(consumer) {}
  // Waits for what is on its way: it uses the consumer.
  ~AckSender() {
    if (pending_.valid()) pending_.wait();
  }
  AckSender(const AckSender&) = delete;
  AckSender& operator=(const AckSender&) = delete;

  // Waits for the batch before; false with *error when its acknowledgements
  // failed (this batch is then not sent). ack: per message of the batch,
  // whether to acknowledge it.
  [[nodiscard]] bool Send(std::unique_ptr<FetchedBatch> batch, std::vector<uint8_t> ack, std::string* error) {
    if (!Finish(error)) return false;
    pending_ = std::async(std::launch::async, [this, b = std::move(batch), a = std::move(ack)]() mutable {
      std::string e;
      for (int i = 0; e.empty() && i < b->size(); ++i) {
        if (a[size_t(i)] != 0) (void)consumer_.Ack(b->at(i), &e);
      }
      if (e.empty()) (void)consumer_.FlushAcks(&e);
      b.reset();  // the messages freed here, not on the storing thread
      return e;
    });
    return true;
  }
  // Waits until what was handed over is acknowledged; false with *error when
  // that failed.
  [[nodiscard]] bool Finish(std::string* error) {
    if (!pending_.valid()) return true;
    std::string e = pending_.get();
    if (e.empty()) return true;
    *error = e;
    return false;
  }

 private:
  PullConsumer& consumer_;
  std::future<std::string> pending_;
};

}  // namespace lgvcli::collect
