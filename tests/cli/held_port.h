// A loopback port kept for one server of a test, for as long as the test
// has it: the port stays bound by this process (never listening), with
// SO_REUSEADDR, from the moment it is chosen until the test lets it go.
//
// What must stay true: nats-server's listeners set SO_REUSEADDR as well, so
// the server listens on the port; nothing else can take it meanwhile. A
// bind without SO_REUSEADDR (another test's port choice, any program's bind
// to port 0) is refused on it, and the kernel never gives a port bound this
// way to an outgoing connection as its source port. That holds while the
// server runs and while it is down, between a kill and its restart on the
// same port, when a port merely handed back would be anybody's.
#pragma once

namespace clitest {

class HeldPort {
 public:
  // Picks a free loopback port and keeps it; port() is 0 when none could be
  // had.
  static HeldPort Any();

  HeldPort() = default;
  ~HeldPort();
  HeldPort(HeldPort&& other) noexcept;
  HeldPort& operator=(HeldPort&& other) noexcept;
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace clitest
