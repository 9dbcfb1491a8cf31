// What the collect tests share: source report folders with a watch-like
// database (56-byte records, the watcher's layout, file and program names
// as objects of each record's own segment), shipped by the real binary with
// its own --host, and a central folder filled by the real `logvane collect`;
// and the check that the central folder holds every source record exactly
// once, in order, naming the same objects.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/nats_server.h"
#include "support/test_env.h"

namespace clitest {

// One record as `events -o json` shows it: what tells it from every other
// (pid is its number at the source; 0 shows as null), its kind (by name)
// and the names its object fields show.
using EventView = std::tuple<std::string, std::string, std::string, std::string, std::string>;

class CollectFixture : public ::testing::Test {
 protected:
  static bool NatsAvailable();
  std::string source(const std::string& host) const { return (dir_.path() / ("src-" + host)).string(); }
  std::string central() const { return (dir_.path() / "central").string(); }
  std::string store() const { return (dir_.path() / "js").string(); }

  // Appends records first..first+count-1 to database "watch" of host's
  // source folder, segments of segmentEvents records, and keeps at most
  // totalEvents (0: all).
  static void AddWatchLike(const std::string& folder, const std::string& host, uint32_t first, uint32_t count,
                           uint32_t segmentEvents, uint32_t totalEvents = 0);
  void Ship(const std::string& host, std::vector<std::string> extra = {});
  CliResult Collect(std::vector<std::string> extra = {});
  // The records of a database, oldest first.
  static std::vector<EventView> Events(const std::string& folder, const std::string& database);
  // Every record of every host's source is in the central database of that
  // host exactly once and in order, with the same names; verify is clean.
  void ExpectCollected(const std::vector<std::string>& hosts);

  // One JetStream node on loopback with its store under store(); url_
  // names it. The test is skipped when nats-server or libnats is missing.
  void StartOneNode();

  lgvtest::TempDir dir_;
  std::string url_;
  std::unique_ptr<NatsServer> server_;  // StartOneNode's node
};

// Publishes one message with headers to the stream's subject (the tests'
// own publisher, for messages that are not a shipper's).
bool PublishRaw(const std::string& url, const std::string& subject, const std::vector<std::string>& headers,
                const std::string& body, std::string* error);

// A message as the stream holds it: subject, headers (name, value, ...) and
// body.
struct StreamMessage {
  std::string subject;
  std::vector<std::string> headers;
  std::string body;
};

// Publishes m again as it was, less its Nats-Msg-Id, so that the server's
// duplicate window lets the copy through to the collector.
bool PublishCopy(const std::string& url, const StreamMessage& m, std::string* error);

// Takes every message out of a stream: reads them in stream order, then
// purges the stream (so that they can be published again in another order).
bool TakeAll(const std::string& url, const std::string& stream, std::vector<StreamMessage>* out, std::string* error);

}  // namespace clitest
