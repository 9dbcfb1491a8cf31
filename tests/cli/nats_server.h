// nats-server with JetStream for a test: on 127.0.0.1, on free ports, its
// store in a folder of the test, stopped (and waited for) at the end, also
// when the test fails. A single node, or three nodes routed to one another
// as one cluster. Every wait here is bounded: a server or cluster that never
// comes up fails the test instead of hanging it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "cli/held_port.h"

namespace clitest {

// How one node is set up; ports left 0 are picked at the first start and
// kept, so that a restarted node is the same node to its peers and clients.
struct NatsNodeConfig {
  std::string storeDir;     // its JetStream store, its config and its log
  std::string serverName;   // server_name; a cluster needs one per node
  std::string clusterName;  // empty: a single node
  int clientPort = 0;
  int clusterPort = 0;
  int monitorPort = 0;          // http monitoring (/jsz): cluster nodes
  std::vector<int> routes;      // the cluster ports of the OTHER nodes
  std::string tlsCert, tlsKey;  // both given: clients must use TLS
  std::string extra;            // further configuration lines
};

class NatsServer {
 public:
  // Whether nats-server is on the PATH.
  static bool Available();

  explicit NatsServer(std::string storeDir);
  // held: the ports of config this server keeps while it lives (held_port.h);
  // a port it picks itself at its first start is kept likewise.
  explicit NatsServer(NatsNodeConfig config, std::vector<HeldPort> held = {});

  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  // Starts it (on the ports it had before, when it ran already) and waits,
  // at most ten seconds, until it takes connections. False on failure.
  bool Start();
  // SIGTERM, then SIGKILL after five seconds; waits for it.
  void Stop();
  // SIGKILL at once (a crash); waits for it.
  void Kill();
  std::string url() const;
  bool running() const { return pid_ > 0; }
  const NatsNodeConfig& config() const { return config_; }
  // The last lines of its log, for a failure message.
  std::string LogTail() const;

 private:
  bool WriteConfig(const std::string& path) const;

  NatsNodeConfig config_;
  std::vector<HeldPort> held_;  // the ports of config_, kept from other binds
  pid_t pid_ = -1;
};

// Three nodes on 127.0.0.1, each routed to the other two (a node listing its
// own route only makes noise), with JetStream.
class NatsCluster {
 public:
  static constexpr int kNodes = 3;

  // baseDir: a folder of the test; each node keeps its store in a folder
  // below it.
  explicit NatsCluster(const std::string& baseDir);

  // Starts every node and waits, at most twenty seconds, until every
  // running node names the same JetStream meta leader. False with *why.
  bool Start(std::string* why);
  // Waits (bounded) until every running node names one meta leader.
  bool WaitForMetaLeader(int timeoutMs, std::string* why);

  NatsServer& node(int i) { return *nodes_[size_t(i)]; }
  // Every node's client URL, separated by commas.
  std::string urls() const;
  // The node that leads the stream now, -1 when none is known within
  // timeoutMs.
  int StreamLeader(const std::string& stream, int timeoutMs);
  // How many replicas the stream was made with (from its configuration
  // as a running node reports it), 0 when unknown.
  int StreamReplicas(const std::string& stream);

 private:
  std::vector<std::unique_ptr<NatsServer>> nodes_;
};

// GET http://127.0.0.1:port/path; the body, or empty when there is none
// within timeoutMs.
std::string HttpGet(int port, const std::string& path, int timeoutMs);

// One request on a node's client port (the plain protocol, no TLS, no
// credentials): the reply's payload, or empty when none came within
// timeoutMs. For the JetStream API ($JS.API...).
std::string NatsRequest(int port, const std::string& subject, const std::string& payload, int timeoutMs);

}  // namespace clitest
