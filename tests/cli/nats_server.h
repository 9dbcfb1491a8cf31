// A nats-server with JetStream for a test: on 127.0.0.1, on a free port,
// its store in a folder of the test, stopped (and waited for) at the end.
#pragma once

#include <sys/types.h>

#include <string>

namespace clitest {

class NatsServer {
 public:
  // Whether nats-server is on the PATH.
  static bool Available();

  explicit NatsServer(std::string storeDir);

  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  // Starts it (on the port it had before, when it ran already) and waits,
  // at most ten seconds, until it takes connections. False on failure.
  bool Start();
  // SIGTERM, then SIGKILL after five seconds; waits for it.
  void Stop();
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port_); }
  bool running() const { return pid_ > 0; }

 private:
  std::string store_;
  int port_ = 0;

  pid_t pid_ = -1;
};

}  // namespace clitest
