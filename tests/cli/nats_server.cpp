/*
 * Runs real nats-server processes on loopback for tests and asks them for their state over raw
 * sockets. A node's start writes a config file, forks and execs the server, then polls the client
 * port until it accepts; the process id kept from the fork decides whether a node counts as
 * running and is reset once the process has been reaped. The cluster code fixes the ports of its
 * nodes first, starts the nodes in turn, then polls their monitoring pages until the running ones
 * agree on a leader. Stopping or killing a node leaves its config and held ports in place, so a
 * later start brings back the same node.
 */
#include "cli/nats_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace clitest {
namespace {

// Returns a connected socket that the caller must close, or -1. The timeouts are set before
// connecting because on Linux the send timeout also bounds connect().
int Connect(int port, int timeoutMs) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // The microsecond part must stay below one million, hence the split: 1500 ms becomes 1 s and
  // 500000 us. A timeoutMs of 0 would mean no timeout at all.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Accepts(int port) {
  int fd = Connect(port, 500);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Parses without exceptions: an empty or broken answer gives a discarded value, for which
// is_object() is false. Callers must test that before looking up a key.
nlohmann::json Jsz(int monitorPort, const std::string& query) {
  std::string body = HttpGet(monitorPort, "/jsz" + query, 1000);
  return nlohmann::json::parse(body, nullptr, false);
}

}  // namespace

std::string HttpGet(int port, const std::string& path, int timeoutMs) {
  int fd = Connect(port, timeoutMs);
  if (fd < 0) return std::string();
  // With HTTP/1.0 and no keep-alive the server closes the connection after its answer, and that
  // close is what ends the read loop below.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string response;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    char buffer[16384];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, size_t(n));
  }
  ::close(fd);
  size_t body = response.find("\r\n\r\n");
  if (response.rfind("HTTP/1.", 0) != 0 || response.find(" 200 ") == std::string::npos || body == std::string::npos) {
    return std::string();
  }
  // Skips the four bytes of the blank line that ends the headers.
  return response.substr(body + 4);
}

// Sends everything in one write, with SUB ahead of PUB so that the subscription exists before a
// reply can arrive. Verbose is off, so the server does not acknowledge each line with +OK.
std::string NatsRequest(int port, const std::string& subject, const std::string& payload, int timeoutMs) {
  int fd = Connect(port, timeoutMs);
  if (fd < 0) return std::string();
  // The plain client protocol: one subscription for the reply, one
  // request, and the first message that comes back on it.
  const std::string request = "CONNECT {\"verbose\":false,\"pedantic\":false}\r\nSUB _INBOX.lgvtest 1\r\nPUB " +
                              subject + " _INBOX.lgvtest " + std::to_string(payload.size()) + "\r\n" + payload + "\r\n";
  std::string got;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[16384];
    // One recv may bring part of a message, or the server's INFO line ahead of it, so the bytes
    // pile up in got and are searched afresh each round.
    while (std::chrono::steady_clock::now() < deadline) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
      const size_t at = got.find("MSG _INBOX.lgvtest 1 ");
      const size_t head = at == std::string::npos ? std::string::npos : got.find("\r\n", at);
      if (head == std::string::npos) continue;
      // The searched prefix is 21 characters long and the payload size follows it. For "MSG
      // _INBOX.lgvtest 1 5\r\nhello\r\n" at is 0 and head is 22, so the size is read from one
      // character, 29 bytes must be there, and the payload starts at 24.
      const size_t size = std::stoul(got.substr(at + 21, head - at - 21));
      if (got.size() >= head + 2 + size) {
        ::close(fd);
        return got.substr(head + 2, size);
      }
    }
  }
  ::close(fd);
  return std::string();
}

bool NatsServer::Available() { return std::system("command -v nats-server >/dev/null 2>&1") == 0; }

NatsServer::NatsServer(std::string storeDir) { config_.storeDir = std::move(storeDir); }

NatsServer::NatsServer(NatsNodeConfig config, std::vector<HeldPort> held)
    : config_(std::move(config)), held_(std::move(held)) {}

NatsServer::~NatsServer() { Stop(); }

std::string NatsServer::url() const {
  return std::string(config_.tlsCert.empty() ? "nats" : "tls") + "://127.0.0.1:" + std::to_string(config_.clientPort);
}

// Rewritten from config_ at each start attempt, since the client port may have changed since the
// last one. The folder storeDir must exist already.
bool NatsServer::WriteConfig(const std::string& path) const {
  std::ofstream f(path, std::ios::trunc);
  f << "listen: 127.0.0.1:" << config_.clientPort << "\n";
  if (!config_.serverName.empty()) f << "server_name: " << config_.serverName << "\n";
  if (config_.monitorPort != 0) f << "http: 127.0.0.1:" << config_.monitorPort << "\n";
  f << "jetstream { store_dir: \"" << config_.storeDir << "/store\" }\n";
  if (!config_.clusterName.empty()) {
    f << "cluster {\n  name: " << config_.clusterName << "\n  listen: 127.0.0.1:" << config_.clusterPort
      << "\n  routes: [";
    for (size_t i = 0; i < config_.routes.size(); ++i) {
      f << (i == 0 ? "" : ", ") << "nats-route://127.0.0.1:" << config_.routes[i];
    }
    f << "]\n}\n";
  }
  if (!config_.tlsCert.empty()) {
    f << "tls {\n  cert_file: \"" << config_.tlsCert << "\"\n  key_file: \"" << config_.tlsKey
      << "\"\n  timeout: 2\n}\n";
  }
  f << config_.extra << "\n";
  // Flushing first makes a failed write show in the result; a file that could not be opened gives
  // false too.
  return bool(f.flush());
}

// Makes up to five attempts, and another one follows only when the process ended by itself. Does
// nothing when the server is running already.
bool NatsServer::Start() {
  if (pid_ > 0) return true;
  // Remembered before the loop fills in clientPort. On a restart the port is already set, so this
  // is false and the same port is tried again.
  const bool pickPort = config_.clientPort == 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (config_.clientPort == 0) {
      held_.push_back(HeldPort::Any());
      config_.clientPort = held_.back().port();
    }
    if (config_.clientPort == 0) return false;
    const std::string conf = config_.storeDir + "/server.conf";
    if (!WriteConfig(conf)) return false;
    // Taken before the fork so that the child can compare it with its parent.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // A test that dies (a sanitizer's abort, ctest's timeout) takes its
      // servers with it instead of leaving them running.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal covers only a parent that dies after prctl(). If it died between fork()
      // and that call, the child has a new parent by now and must leave by itself. Linux counts
      // the forking thread as the parent, so Start() belongs on a thread that outlives the server.
      if (::getppid() != parent) ::_exit(125);
      // Opened for appending, so the log of a restarted node still holds its earlier runs.
      const std::string log = config_.storeDir + "/server.log";
      if (::freopen(log.c_str(), "a", stdout) == nullptr || ::freopen(log.c_str(), "a", stderr) == nullptr) {
        ::_exit(126);
      }
      ::execlp("nats-server", "nats-server", "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG only looks. When the child has ended this also reaps it, so pid_ must be cleared:
      // the system may give that number to another process.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;  // it ended: a port was taken
      }
      if (Accepts(config_.clientPort)) return true;
      SleepMs(20);
    }
    // Still alive but not accepting after ten seconds: this is no port clash, so another attempt
    // is not made.
    if (pid_ > 0) {
      Stop();
      return false;
    }
    // A port of its own choosing may be tried again with another; the
    // ports of a cluster node are known to its peers and must stay.
    if (!pickPort) {
      SleepMs(200);
    } else {
      // The last held port is the one this attempt added. Dropping it and setting the port to 0
      // makes the next round pick a new one.
      held_.pop_back();
      config_.clientPort = 0;
    }
  }
  return false;
}

// Polls instead of blocking in waitpid(), so that the five seconds can be measured. After SIGKILL
// a blocking wait is fine, as that signal cannot be ignored.
void NatsServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) != pid_) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    SleepMs(10);
  }
  pid_ = -1;
}

// The server gets no chance to shut down in order, so its store is left as a crash would leave it.
// Start() may follow.
void NatsServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Gives at most the last 3000 bytes, so the text may begin in the middle of a line. Without a log
// file it is empty.
std::string NatsServer::LogTail() const {
  std::ifstream f(config_.storeDir + "/server.log");
  std::stringstream all;
  all << f.rdbuf();
  std::string text = all.str();
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

// Works in two passes, because a node's routes need the cluster ports of its peers: the first pass
// picks and holds three ports per node, the second fills in the routes and hands the held ports
// over to the servers. No process is started here.
NatsCluster::NatsCluster(const std::string& baseDir) {
  std::vector<NatsNodeConfig> configs(kNodes);
  std::vector<std::vector<HeldPort>> held(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    NatsNodeConfig& c = configs[size_t(i)];
    c.storeDir = baseDir + "/n" + std::to_string(i + 1);
    c.serverName = "n" + std::to_string(i + 1);
    c.clusterName = "lgv";
    for (int* port : {&c.clientPort, &c.clusterPort, &c.monitorPort}) {
      held[size_t(i)].push_back(HeldPort::Any());
      *port = held[size_t(i)].back().port();
    }
  }
  for (int i = 0; i < kNodes; ++i) {
    for (int j = 0; j < kNodes; ++j) {
      if (j != i) configs[size_t(i)].routes.push_back(configs[size_t(j)].clusterPort);
    }
    nodes_.push_back(std::make_unique<NatsServer>(configs[size_t(i)], std::move(held[size_t(i)])));
  }
}

// A node's own Start() waits only for its client port, not for its peers, so the first node can
// pass before the others exist. The leader is awaited once the last one is up. After a failure the
// nodes already started keep running until they are stopped or destroyed.
bool NatsCluster::Start(std::string* why) {
  for (int i = 0; i < kNodes; ++i) {
    std::error_code ec;
    std::filesystem::create_directories(nodes_[size_t(i)]->config().storeDir, ec);
    if (ec || !nodes_[size_t(i)]->Start()) {
      *why = "node n" + std::to_string(i + 1) + " did not start:\n" + nodes_[size_t(i)]->LogTail();
      return false;
    }
  }
  return WaitForMetaLeader(20000, why);
}

bool NatsCluster::WaitForMetaLeader(int timeoutMs, std::string* why) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string seen, logs;
  while (std::chrono::steady_clock::now() < until) {
    std::set<std::string> leaders;
    bool all = true;
    // Cleared each round so that *why describes the last round only.
    seen.clear();
    logs.clear();
    for (const auto& node : nodes_) {
      if (!node->running()) continue;
      nlohmann::json j = Jsz(node->config().monitorPort, "");
      std::string leader;
      if (j.is_object() && j.contains("meta_cluster") && j["meta_cluster"].is_object()) {
        leader = j["meta_cluster"].value("leader", "");
      }
      if (leader.empty()) all = false;
      leaders.insert(leader);
      seen += node->config().serverName + ": " + (leader.empty() ? "(none)" : leader) + "; ";
      logs += "--- " + node->config().serverName + "\n" + node->LogTail();
    }
    // Both tests are needed: three nodes that name no leader also give a set of one, the empty
    // name. With no node running the set is empty and the wait runs out.
    if (all && leaders.size() == 1) return true;
    SleepMs(100);
  }
  *why = "no JetStream meta leader agreed by every running node within " + std::to_string(timeoutMs) + " ms (" + seen +
         ")\n" + logs;
  return false;
}

// Stopped nodes are listed as well. The ports are chosen in the constructor, so this works before
// Start().
std::string NatsCluster::urls() const {
  std::string out;
  for (const auto& node : nodes_) {
    if (!out.empty()) out += ',';
    out += node->url();
  }
  return out;
}

// Asks at least once, even with a timeoutMs of 0. The first running node that names a known leader
// decides; the others need not agree.
int NatsCluster::StreamLeader(const std::string& stream, int timeoutMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    for (const auto& node : nodes_) {
      if (!node->running()) continue;
      nlohmann::json j = Jsz(node->config().monitorPort, "?accounts=true&streams=true");
      if (!j.is_object() || !j.contains("account_details")) continue;
      for (const auto& account : j["account_details"]) {
        for (const auto& s : account.value("stream_detail", nlohmann::json::array())) {
          if (s.value("name", "") != stream || !s.contains("cluster")) continue;
          const std::string leader = s["cluster"].value("leader", "");
          for (int i = 0; i < kNodes; ++i) {
            // The result is an index from 0 while the names count from 1, so leader "n2" gives 1.
            // An empty name, as during an election, matches nothing and the search goes on.
            if (!leader.empty() && nodes_[size_t(i)]->config().serverName == leader) return i;
          }
        }
      }
    }
    SleepMs(100);
  } while (std::chrono::steady_clock::now() < until);
  return -1;
}

// Makes a single pass without waiting. Nodes that do not list the stream with its configuration
// are passed over, and config=true in the query asks for that part.
int NatsCluster::StreamReplicas(const std::string& stream) {
  for (const auto& node : nodes_) {
    if (!node->running()) continue;
    nlohmann::json j = Jsz(node->config().monitorPort, "?accounts=true&streams=true&config=true");
    if (!j.is_object() || !j.contains("account_details")) continue;
    for (const auto& account : j["account_details"]) {
      for (const auto& s : account.value("stream_detail", nlohmann::json::array())) {
        if (s.value("name", "") == stream && s.contains("config")) return s["config"].value("num_replicas", 0);
      }
    }
  }
  return 0;
}

}  // namespace clitest
