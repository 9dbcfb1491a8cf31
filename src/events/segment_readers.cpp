/*
 * Keeps each database's open events.dat readers in a linked list from newest to oldest use, and
 * limits them by a cap that the whole process shares. An opener makes room first, opens and
 * perhaps maps the reader, then links it with AddReader; later uses move it to the newest end. The
 * list is guarded by its database's lock, while the counts are atomics because databases with
 * different locks change them.
 */
#include "events/segment_readers.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>

namespace lgv {
namespace {

// Written at every OpenDatabase, read at every open of a reader; a relaxed
// value is enough, as the cap only bounds a cache.
std::atomic<size_t> g_readerCap{OPEN_DESCRIPTOR_BUDGET - 1};
std::atomic<size_t> g_readersHeld{0};
std::atomic<size_t> g_readersMapped{0};

// s must be linked: with both neighbours null it counts as the sole entry, and both list ends
// become null.
void Unlink(cEventDatabase* db, cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  (s->newerReader != nullptr ? s->newerReader->olderReader : db->newestReader) = s->olderReader;
  (s->olderReader != nullptr ? s->olderReader->newerReader : db->oldestReader) = s->newerReader;
  s->newerReader = nullptr;
  s->olderReader = nullptr;
}

void LinkNewest(cEventDatabase* db, cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  s->newerReader = nullptr;
  s->olderReader = db->newestReader;
  (db->newestReader != nullptr ? db->newestReader->newerReader : db->oldestReader) = s;
  db->newestReader = s;
}

}  // namespace

void MeasureReaderCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const size_t soft = limit.rlim_cur == RLIM_INFINITY ? size_t(1) << 20 : size_t(limit.rlim_cur);
  // Tested before subtracting, since an unsigned difference below zero would wrap to a huge cap.
  const size_t half = soft / 2 > OPEN_DESCRIPTOR_BUDGET ? soft / 2 - OPEN_DESCRIPTOR_BUDGET : 0;
  g_readerCap.store(std::max(half, OPEN_DESCRIPTOR_BUDGET - 1), std::memory_order_relaxed);
}

size_t ReaderCap() { return g_readerCap.load(std::memory_order_relaxed); }

size_t ReadersHeld() { return g_readersHeld.load(std::memory_order_relaxed); }

void AddReader(cEventDatabase* db, cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  LinkNewest(db, s);
  ++db->readers;
  g_readersHeld.fetch_add(1, std::memory_order_relaxed);
}

void UseReader(cEventDatabase* db, cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (db->newestReader == s) return;
  Unlink(db, s);
  LinkNewest(db, s);
}

void CloseReader(cEventDatabase* db, cSegment* s) LGV_NO_THREAD_SAFETY_ANALYSIS {
  if (!s->eventsReader.IsOpen()) return;
  // Asked before Close, while the reader still has its mapping to report.
  if (s->eventsReader.IsMapped()) g_readersMapped.fetch_sub(1, std::memory_order_relaxed);
  s->eventsReader.Close();
  s->headerPending = false;
  if (db == nullptr) return;
  Unlink(db, s);
  --db->readers;
  g_readersHeld.fetch_sub(1, std::memory_order_relaxed);
}

bool CloseOldestReader(cEventDatabase* db) LGV_NO_THREAD_SAFETY_ANALYSIS {
  cSegment* oldest = db->oldestReader;
  if (oldest == nullptr) return false;
  CloseReader(db, oldest);
  return true;
}

void MakeRoomForReader(cEventDatabase* db) {
  // Stops once this database has no reader left, so the cap can be exceeded while other databases
  // hold the rest.
  while (ReadersHeld() >= ReaderCap() && CloseOldestReader(db)) {
  }
}

void MapReader(cSegment* s, uint64_t size) {
  // The slot is claimed before mapping, so two threads cannot both take the last one; it is given
  // back when none was free or Map fails.
  if (g_readersMapped.fetch_add(1, std::memory_order_relaxed) >= MAX_MAPPED_READERS || !s->eventsReader.Map(size))
    g_readersMapped.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace lgv
