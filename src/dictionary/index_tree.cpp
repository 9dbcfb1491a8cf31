// The radix tree of the index file: 64-bit name hash -> record number.
//
// The hash is consumed from its low bits, 8 at the root, then 4, 2 and 1 bit
// per level. A slot is empty, a record number, or a child link (bit 31 and
// the child's offset). Nodes are appended and never freed.
//
// Crash safety rests on the write order of an insert, each write done
// before the next starts:
//   1. a split: the header's new end (so no later node goes over the new
//      ones), then the chain of new nodes down to the level where the two
//      hashes part, the last holding the old record's number, written so
//      that no prefix a kill can leave links to bytes not yet written;
//   2. then the parent slot is pointed at the chain;
//   3. the new name (data file), then its record (record file);
//   4. only then the empty slot is given the record number.
// What an interruption leaves is unreachable space: a header end past
// nodes, orphan nodes, a name or record no slot names.
//
// Damaged trees: every walk is bounded by MAX_LEVELS levels (the full walk
// of NextObject, in index_walk.cpp, also by the number of slots the file can
// hold), so a link that points back up the tree or two links to one node
// cannot make it hang.

#include <cstring>

#include "dictionary/exact_io.h"
#include "dictionary/index_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_dictionary.h"
#include "logvane/constants.h"

namespace lgv {

using logvane::MakeId;

uint32_t cObjectDictionary::BitsAtLevel(uint32_t level) { return index_format::BitsAtLevel(level); }

uint32_t cObjectDictionary::SlotOfRecordAtLevel(uint32_t level, uint64_t hash) {
  uint32_t shift = index_format::BitsBeforeLevel(level);
  if (shift >= 64) return 0;  // every key bit is consumed by level 52
  return static_cast<uint32_t>(hash >> shift) & (index_format::SlotsAtLevel(level) - 1);
}

tResult cObjectDictionary::AllocateIndexSpace(uint32_t size, uint32_t* offset) {
  if (offset == nullptr) return LGV_E_INVALID_ARG;
  uint8_t header[index_format::HEADER_SIZE];
  if (!ReadExact(indexFile_, 0, header, sizeof header)) return LGV_E_READ_FAILED;
  uint64_t end = le::Load64(header + index_format::OFFSET_ALLOCATED_END);
  // An end inside the header would place a node over it.
  if (end < index_format::HEADER_SIZE) return LGV_E_DAMAGED;
  // Bytes past the end (appended by something else, or a header update
  // lost) are never written over: the next node goes after them.
  uint64_t fileSize = 0;
  if (!FileSize(indexFile_, &fileSize)) return LGV_E_READ_FAILED;
  if (fileSize > end)
    end = (fileSize + index_format::NODE_GRID - 1) / index_format::NODE_GRID * index_format::NODE_GRID;
  // Child links hold 31-bit offsets: space past 2 GiB could not be linked.
  if (end + size > index_format::MAX_ALLOCATED_END) return LGV_E_OUT_OF_SPACE;
  *offset = static_cast<uint32_t>(end);
  end += size;
  indexFileSize_.store(end, std::memory_order_relaxed);
  le::Store64(header + index_format::OFFSET_ALLOCATED_END, end);
  if (!WriteExact(indexFile_, 0, header, sizeof header)) return LGV_E_WRITE_FAILED;
  return LGV_OK;
}

tResult cObjectDictionary::SplitSlot(uint32_t level, uint32_t parent, uint32_t parentSlot, uint32_t oldNumber,
                                     uint64_t oldHash, uint64_t hash, uint32_t* node, uint32_t* slot) {
  // The levels the two hashes share a slot at, and the first where they
  // part: the chain of nodes from level + 1 to there.
  uint32_t last = level + 1;
  uint32_t size = 0;
  for (;; ++last) {
    // Hashes alike in every bit from here on (a record placed where its own
    // hash does not lead) would chain on to the last level: damage, found
    // before anything is written.
    if (last >= index_format::MAX_LEVELS) return LGV_E_DAMAGED;
    size += index_format::SLOT_SIZE * index_format::SlotsAtLevel(last);
    if (SlotOfRecordAtLevel(last, oldHash) != SlotOfRecordAtLevel(last, hash)) break;
  }
  uint32_t first = 0;
  tResult r = AllocateIndexSpace(size, &first);
  if (Failed(r)) return r;
  // The chain as a split per level would leave it: the nodes side by side
  // in level order, each but the last linking the next at the slot both
  // hashes share, the last holding the old record. Level 3 and deeper nodes
  // are 8 bytes, so a chain down to the last level fits.
  uint8_t chain[index_format::CHAIN_BYTES_MAX] = {};
  uint32_t at = 0;
  for (uint32_t l = level + 1; l <= last; ++l) {
    const uint32_t bytes = index_format::SLOT_SIZE * index_format::SlotsAtLevel(l);
    const uint32_t s = SlotOfRecordAtLevel(l, oldHash);
    le::Store32(chain + at + s * index_format::SLOT_SIZE,
                l == last ? oldNumber : (first + at + bytes) | index_format::CHILD_BIT);
    at += bytes;
  }
  // Written before the parent links it, in writes that each lie inside one
  // page: a kill can cut a pwrite only at a page boundary, and it must not
  // leave a link to bytes never written. A chain across a boundary is
  // written from the boundary on first (the deeper nodes), then the part
  // before it, whose links then point at written nodes.
  const uint32_t split =
      static_cast<uint32_t>((uint64_t(first) + size - 1) / index_format::ATOMIC_WRITE * index_format::ATOMIC_WRITE);
  if (split > first) {
    const uint32_t head = split - first;
    if (!WriteExact(indexFile_, split, chain + head, size - head)) return LGV_E_WRITE_FAILED;
    if (!WriteExact(indexFile_, first, chain, head)) return LGV_E_WRITE_FAILED;
  } else {
    if (!WriteExact(indexFile_, first, chain, size)) return LGV_E_WRITE_FAILED;
  }
  r = WriteSlot(parent, parentSlot, first | index_format::CHILD_BIT);
  if (Failed(r)) return r;
  *node = first + at - index_format::SLOT_SIZE * index_format::SlotsAtLevel(last);
  *slot = SlotOfRecordAtLevel(last, hash);
  return LGV_OK;
}

tResult cObjectDictionary::ReadSlot(uint32_t node, uint32_t slot, uint32_t* value) {
  node &= ~index_format::CHILD_BIT;
  if (node < indexHeaderSize_ || value == nullptr) return LGV_E_INVALID_ARG;
  uint8_t bytes[index_format::SLOT_SIZE];
  if (!ReadExact(indexFile_, uint64_t(node) + uint64_t(slot) * index_format::SLOT_SIZE, bytes, sizeof bytes))
    return LGV_E_READ_FAILED;
  *value = le::Load32(bytes);
  return LGV_OK;
}

tResult cObjectDictionary::WriteSlot(uint32_t node, uint32_t slot, uint32_t value) {
  node &= ~index_format::CHILD_BIT;
  if (node < indexHeaderSize_) return LGV_E_INVALID_ARG;
  uint8_t bytes[index_format::SLOT_SIZE];
  le::Store32(bytes, value);
  if (!WriteExact(indexFile_, uint64_t(node) + uint64_t(slot) * index_format::SLOT_SIZE, bytes, sizeof bytes))
    return LGV_E_WRITE_FAILED;
  return LGV_OK;
}

tResult cObjectDictionary::WalkToSlot(uint64_t hash, uint32_t* node, uint32_t* slot, uint64_t* existing) {
  *existing = 0;
  *node = indexHeaderSize_;
  uint64_t key = hash;
  uint32_t level = 0;
  for (;;) {
    if (level >= index_format::MAX_LEVELS) return LGV_E_DAMAGED;
    uint32_t bits = BitsAtLevel(level);
    *slot = static_cast<uint32_t>(key) & ((1u << bits) - 1);
    uint64_t nextKey = key >> bits;
    uint32_t v = 0;
    tResult r = ReadSlot(*node, *slot, &v);
    if (Failed(r)) return r;
    if (v == 0) return LGV_OK;
    if (v & index_format::CHILD_BIT) {
      *node = v & ~index_format::CHILD_BIT;
      key = nextKey;
      ++level;
      continue;
    }
    uint64_t found = MakeId(v, dictionaryId_);
    ObjectRecord record;
    r = ReadObjectRecord(found, &record);
    if (Failed(r)) return r;
    if (record.nameHash == hash) {
      *existing = found;
      return LGV_OK;
    }
    // Same prefix, different hash: push the old record down to the level
    // where the two part. The new nodes hold it when written, before the
    // parent slot links them.
    return SplitSlot(level, *node, *slot, v, record.nameHash, hash, node, slot);
  }
}

tResult cObjectDictionary::FindOrInsert(uint64_t hash, uint64_t parentId, uint8_t nameFlags, uint8_t type,
                                        const void* name, uint32_t nameLength, uint64_t* id) {
  if (hash == 0 || name == nullptr || nameLength == 0 || id == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  if (CacheFindByHash(hash, id)) return LGV_OK;
  uint32_t node = 0, slot = 0;
  uint64_t existing = 0;
  tResult r = WalkToSlot(hash, &node, &slot, &existing);
  if (Failed(r)) return r;
  if (existing != 0) {
    *id = existing;
    return LGV_OK;
  }
  uint64_t created = 0;
  r = AppendObjectRecord(name, nameLength, hash, parentId, nameFlags, type, &created);
  if (Failed(r)) return r;
  *id = created;
  return WriteSlot(node, slot, logvane::IdLow(created));
}

tResult cObjectDictionary::Find(uint64_t hash, uint64_t* id) {
  if (hash == 0 || id == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  if (CacheFindByHash(hash, id)) return LGV_OK;
  if (kept_ == nullptr) return FindInTree(hash, false, id);
  // Kept slots may be older than the file: an object they lead to is
  // there (ids never move), but one they miss may have come since.
  const tResult kept = FindInTree(hash, true, id);
  if (kept != LGV_E_OBJECT_NOT_FOUND) return kept;
  return FindInTree(hash, false, id);
}

tResult cObjectDictionary::FindInTree(uint64_t hash, bool kept, uint64_t* id) {
  uint32_t node = indexHeaderSize_;
  uint64_t key = hash;
  for (uint32_t level = 0; level < index_format::MAX_LEVELS; ++level) {
    uint32_t bits = BitsAtLevel(level);
    if (node < indexHeaderSize_) return LGV_E_INVALID_ARG;
    uint8_t bytes[index_format::SLOT_SIZE];
    const uint32_t slot = static_cast<uint32_t>(key) & ((1u << bits) - 1);
    if (!ReadKept(indexFile_, uint64_t(node) + uint64_t(slot) * index_format::SLOT_SIZE, bytes, sizeof bytes, kept))
      return LGV_E_READ_FAILED;
    const uint32_t v = le::Load32(bytes);
    if (v == 0) return LGV_E_OBJECT_NOT_FOUND;
    if (v & index_format::CHILD_BIT) {
      node = v & ~index_format::CHILD_BIT;
      key >>= bits;
      continue;
    }
    uint64_t found = MakeId(v, dictionaryId_);
    ObjectRecord record;
    tResult r = ReadObjectRecord(found, &record);
    if (Failed(r)) return r;
    if (record.nameHash != hash) return LGV_E_OBJECT_NOT_FOUND;
    *id = found;
    return LGV_OK;
  }
  return LGV_E_DAMAGED;
}

}  // namespace lgv
