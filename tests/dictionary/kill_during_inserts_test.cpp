// A writer killed with SIGKILL at whatever point of an insert it reached:
// every object it had created before is found again under its id by a
// dictionary opened over what the files hold, Open reports no damage, and
// inserting goes on. Each round is killed a seeded moment after the child
// reported a seeded number of objects created, and must end by the signal,
// never by a child that finished or failed first. The hashes share long
// runs of low bits, so splits make chains of nodes, some across page
// boundaries of the index.

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include "dictionary_fixture.h"

namespace lgvtest {
namespace {

constexpr uint32_t kHashes = 200000;

// The i-th hash of the writer: one in four shares 24 low bits with the
// others of its kind, one in four 16; never 0.
uint64_t HashOf(uint32_t i) {
  std::mt19937_64 random(i * 0x9E3779B97F4A7C15ull + 1);
  uint64_t hash = random();
  const uint32_t kind = i % 4;
  if (kind == 0) hash = (hash & ~0xFFFFFFull) | 0xA5C3E1;
  if (kind == 1) hash = (hash & ~0xFFFFull) | (i % 8);
  return hash == 0 ? 1 : hash;
}

// What the writer shares with the test: the id of each hash it created,
// then the count of those, in this order.
struct Shared {
  std::atomic<uint32_t> done;
  uint64_t ids[kHashes];
};

class KillDuringInsertsTest : public DictionaryFixture {};

// Waits until the child reports at least target items done; false when it
// ended first or did not get there within 60 s.
bool AwaitDone(const Shared* shared, pid_t child, uint32_t target) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shared->done.load() < target) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) != 0) return false;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return true;
}

TEST_F(KillDuringInsertsTest, WhatWasCreatedBeforeTheKillIsFoundUnderItsId) {
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  auto* shared = new (memory) Shared{};
  std::mt19937 random(20261224);
  std::vector<uint64_t> known;  // ids of hashes 0 .. known.size() - 1
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    shared->done.store(0);
    const uint32_t start = uint32_t(known.size());
    // The clock starts when the child has created this many: a kill before
    // the first insert of a round, or after the last, would test nothing.
    const uint32_t target = 1 + random() % 4000;
    const auto delay = std::chrono::microseconds(random() % 2000);
    ASSERT_LT(start + target + 20000, kHashes) << "the child would run out of work before the kill";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<lgv::cObjectDictionary> dict = OpenDictionary(0);
      if (dict == nullptr) ::_exit(2);
      for (uint32_t i = start; i < kHashes; ++i) {
        uint64_t id = 0;
        if (dict->FindOrInsert(HashOf(i), 0, 0, 5, "n", 1, &id) != 0) ::_exit(3);
        shared->ids[i] = id;
        shared->done.store(i + 1 - start);
      }
      ::_exit(0);
    }
    const bool reached = AwaitDone(shared, child, target);
    if (reached) std::this_thread::sleep_for(delay);
    const uint32_t atKill = shared->done.load();
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Every round must end by the signal, in the middle of the inserts:
    // a child that failed, or finished before the kill, tested nothing.
    ASSERT_TRUE(reached) << "round " << round << ": the child ended or stalled before creating " << target
                         << " objects, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "round " << round << ", status " << status;
    ASSERT_GE(atKill, target) << round;
    ASSERT_LT(start + shared->done.load(), kHashes) << "round " << round << ": every insert was done before the kill";
    for (uint32_t n = 0; n < shared->done.load(); ++n) known.push_back(shared->ids[start + n]);

    lgv::tResult opened = 0;
    std::unique_ptr<lgv::cObjectDictionary> dict = OpenDictionary(0, &opened);
    ASSERT_EQ(opened, 0) << round;
    for (uint32_t i = 0; i < known.size(); ++i) {
      uint64_t id = 0;
      ASSERT_EQ(dict->Find(HashOf(i), &id), 0) << "round " << round << ", hash " << i;
      ASSERT_EQ(id, known[i]) << "round " << round << ", hash " << i;
    }
  }
  std::cout << "kill during inserts: " << kRounds << " of " << kRounds << " rounds ended by the signal mid-work, "
            << known.size() << " objects created before the kills\n";
  EXPECT_GT(known.size(), 1000u);
  ::munmap(memory, sizeof(Shared));
}

}  // namespace
}  // namespace lgvtest
