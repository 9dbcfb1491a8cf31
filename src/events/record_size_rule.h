// Which record size a database has, from what segments.dat says and what
// its events.dat headers say. The service's open and the read-only survey
// both decide with these functions, so that a tool asks the service for the
// size the service will accept and never one that it would refuse (or
// worse, one that would start the database afresh).
//
// How the files are read is the caller's: sizeOf(id) reads the events.dat
// header of segment id and gives RecordSizeOfEventsHeader of it (0 when it
// gives none), borneOut(id) RecordSizeOfEventsFile of it. ids are the segments with a live events.dat, ascending.
#pragma once

#include <cstddef>
#include <cstdint>

#include "events/segments_format.h"
#include "storage/record_file_format.h"

namespace lgv::record_size_rule {

// True for a segments.dat header a database can have: the magic and a
// record size from 1 to the maximum.
inline bool HeaderIsValid(const segments_format::Header& h) {
  return h.magic == segments_format::MAGIC && h.recordSize != 0 && h.recordSize <= segments_format::MAX_RECORD_SIZE;
}

// The record size an events.dat header gives: magic "PLDB", header size 12
// and a record size from 1 to the maximum; 0 otherwise.
inline uint32_t RecordSizeOfEventsHeader(const uint8_t (&h)[record_file_format::HEADER_SIZE]) {
  if (segments_format::GetU32(h + record_file_format::OFFSET_MAGIC) != record_file_format::MAGIC ||
      segments_format::GetU32(h + record_file_format::OFFSET_HEADER_SIZE) != record_file_format::HEADER_SIZE) {
    return 0;
  }
  const uint32_t size = segments_format::GetU32(h + record_file_format::OFFSET_RECORD_SIZE);
  return size <= segments_format::MAX_RECORD_SIZE ? size : 0;
}

// The record size an events.dat of fileSize bytes bears out: its header's
// (RecordSizeOfEventsHeader), when the bytes behind the header are one or
// more whole records of that size; 0 otherwise. Only sizes borne out
// contradict a valid segments.dat (Contradict): a size its own file does
// not bear out (no record behind the header, or a length off that grid)
// may be a damaged field, and one damaged header of a database's only
// segment would otherwise change the size of the database. A record being
// appended at that moment costs the file its vote once.
inline uint32_t RecordSizeOfEventsFile(const uint8_t (&h)[record_file_format::HEADER_SIZE], uint64_t fileSize) {
  const uint32_t size = RecordSizeOfEventsHeader(h);
  if (size == 0 || fileSize < record_file_format::HEADER_SIZE + uint64_t(size) ||
      (fileSize - record_file_format::HEADER_SIZE) % size != 0)
    return 0;
  return size;
}

// The record size that most events.dat headers give, 0 when none gives
// one. Opens every events.dat once; counts at most 8 distinct sizes (a
// ninth is no majority a database could have), so it needs no allocation.
template <class Ids, class SizeOf>
uint32_t MostCommon(const Ids& ids, SizeOf&& sizeOf) {
  struct Vote {
    uint32_t size;
    uint32_t count;
  };
  Vote votes[8] = {};
  size_t used = 0;
  for (uint32_t id : ids) {
    const uint32_t size = sizeOf(id);
    if (size == 0) continue;
    size_t v = 0;
    while (v < used && votes[v].size != size) ++v;
    if (v == used) {
      if (used == sizeof votes / sizeof votes[0]) continue;
      votes[used++] = Vote{size, 0};
    }
    ++votes[v].count;
  }
  uint32_t best = 0;
  uint32_t bestCount = 0;
  for (size_t v = 0; v < used; ++v) {
    if (votes[v].count > bestCount) {
      best = votes[v].size;
      bestCount = votes[v].count;
    }
  }
  return best;
}

// True when the files bear out a record size other than recordSize: the
// newest events.dat does and so do most of them (borneOut, above). One
// header is read on every call; all of them only when that one disagrees.
template <class Ids, class BorneOut>
bool Contradict(const Ids& ids, BorneOut&& borneOut, uint32_t recordSize) {
  if (ids.empty()) return false;
  const uint32_t newest = borneOut(*(ids.end() - 1));
  if (newest == 0 || newest == recordSize) return false;
  const uint32_t most = MostCommon(ids, borneOut);
  return most != 0 && most != recordSize;
}

// The record size the database has: a valid header's, unless the files
// contradict it (the size they bear out, then); the files' (MostCommon)
// when the header is missing or damaged; 0 when neither can say.
template <class Ids, class SizeOf, class BorneOut>
uint32_t Held(bool headerValid, uint32_t headerRecordSize, const Ids& ids, SizeOf&& sizeOf, BorneOut&& borneOut) {
  if (!headerValid) return MostCommon(ids, sizeOf);
  return Contradict(ids, borneOut, headerRecordSize) ? MostCommon(ids, borneOut) : headerRecordSize;
}

}  // namespace lgv::record_size_rule
