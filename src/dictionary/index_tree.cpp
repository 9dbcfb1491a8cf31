// The radix tree of the index file: 64-bit name hash -> record number.
//
// The hash is consumed from its low bits, 8 at the root, then 4, 2 and 1 bit
// per level. A slot is empty, a record number, or a child link (bit 31 and
// the child's offset). Nodes are appended and never freed.
//
// Crash safety rests on the write order of an insert: a split node is
// complete, holding the old record's number (written with its zeros), before
// the parent slot is pointed at it; a new record and its name are in their files before a slot
// names the record. What an interruption leaves is unreachable space.
//
// Damaged trees: every walk is bounded by MAX_LEVELS levels, and a full walk
// (NextObject) also by the number of slots the file can hold, so a link that
// points back up the tree or two links to one node cannot make it hang.

#include <cstring>

#include "dictionary/exact_io.h"
#include "dictionary/index_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_dictionary.h"
#include "logvane/constants.h"

namespace lgv {

using logvane::MakeId;

uint32_t cObjectDictionary::BitsAtLevel(uint32_t level) { return odbt::BitsAtLevel(level); }

uint32_t cObjectDictionary::SlotOfRecordAtLevel(uint32_t level, uint64_t hash) {
  uint32_t shift = odbt::BitsBeforeLevel(level);
  if (shift >= 64) return 0;  // every key bit is consumed by level 52
  return static_cast<uint32_t>(hash >> shift) & (odbt::SlotsAtLevel(level) - 1);
}

tResult cObjectDictionary::AllocateIndexSpace(uint32_t size, uint32_t* offset) {
  if (offset == nullptr) return LGV_E_INVALID_ARG;
  uint8_t header[odbt::HEADER_SIZE];
  if (!ReadExact(indexFile_, 0, header, sizeof header)) return LGV_E_READ_FAILED;
  uint64_t end = le::Load64(header + odbt::OFFSET_ALLOCATED_END);
  // An end inside the header would place a node over it.
  if (end < odbt::HEADER_SIZE) return LGV_E_DAMAGED;
  // Bytes past the end (appended by something else, or a header update
  // lost) are never written over: the next node goes after them.
  uint64_t fileSize = 0;
  if (!FileSize(indexFile_, &fileSize)) return LGV_E_READ_FAILED;
  if (fileSize > end) end = (fileSize + odbt::NODE_GRID - 1) / odbt::NODE_GRID * odbt::NODE_GRID;
  // Child links hold 31-bit offsets: space past 2 GiB could not be linked.
  if (end + size > odbt::MAX_ALLOCATED_END) return LGV_E_OUT_OF_SPACE;
  *offset = static_cast<uint32_t>(end);
  end += size;
  indexFileSize_.store(end, std::memory_order_relaxed);
  le::Store64(header + odbt::OFFSET_ALLOCATED_END, end);
  if (!WriteExact(indexFile_, 0, header, sizeof header)) return LGV_E_WRITE_FAILED;
  return LGV_OK;
}

tResult cObjectDictionary::AllocateNode(uint32_t level, uint32_t* offset, uint32_t slot, uint32_t value) {
  if (offset == nullptr) return LGV_E_INVALID_ARG;
  uint32_t slots = odbt::SlotsAtLevel(level);
  if (value != 0 && slot >= slots) return LGV_E_INVALID_ARG;
  uint32_t size = odbt::SLOT_SIZE * slots;
  uint32_t node = 0;
  tResult r = AllocateIndexSpace(size, &node);
  if (Failed(r)) return r;
  // The chunk that holds the slot carries its value: the bytes on disk are
  // those of a zeroed node and a slot write, in one write fewer.
  const uint32_t valueAt = slot * odbt::SLOT_SIZE;
  uint8_t chunk[odbt::ZERO_WRITE];
  for (uint32_t done = 0; done < size; done += odbt::ZERO_WRITE) {
    uint32_t n = size - done < odbt::ZERO_WRITE ? size - done : odbt::ZERO_WRITE;
    std::memset(chunk, 0, sizeof chunk);
    if (value != 0 && valueAt >= done && valueAt < done + n) le::Store32(chunk + (valueAt - done), value);
    if (!WriteExact(indexFile_, uint64_t(node) + done, chunk, n)) return LGV_E_WRITE_FAILED;
  }
  *offset = node;
  return LGV_OK;
}

tResult cObjectDictionary::ReadSlot(uint32_t node, uint32_t slot, uint32_t* value) {
  node &= ~odbt::CHILD_BIT;
  if (node < indexHeaderSize_ || value == nullptr) return LGV_E_INVALID_ARG;
  uint8_t bytes[odbt::SLOT_SIZE];
  if (!ReadExact(indexFile_, uint64_t(node) + uint64_t(slot) * odbt::SLOT_SIZE, bytes, sizeof bytes))
    return LGV_E_READ_FAILED;
  *value = le::Load32(bytes);
  return LGV_OK;
}

tResult cObjectDictionary::WriteSlot(uint32_t node, uint32_t slot, uint32_t value) {
  node &= ~odbt::CHILD_BIT;
  if (node < indexHeaderSize_) return LGV_E_INVALID_ARG;
  uint8_t bytes[odbt::SLOT_SIZE];
  le::Store32(bytes, value);
  if (!WriteExact(indexFile_, uint64_t(node) + uint64_t(slot) * odbt::SLOT_SIZE, bytes, sizeof bytes))
    return LGV_E_WRITE_FAILED;
  return LGV_OK;
}

tResult cObjectDictionary::WalkToSlot(uint64_t hash, uint32_t* node, uint32_t* slot, uint64_t* existing) {
  *existing = 0;
  *node = indexHeaderSize_;
  uint64_t key = hash;
  uint32_t level = 0;
  for (;;) {
    if (level >= odbt::MAX_LEVELS) return LGV_E_DAMAGED;
    uint32_t bits = BitsAtLevel(level);
    *slot = static_cast<uint32_t>(key) & ((1u << bits) - 1);
    uint64_t nextKey = key >> bits;
    uint32_t v = 0;
    tResult r = ReadSlot(*node, *slot, &v);
    if (Failed(r)) return r;
    if (v == 0) return LGV_OK;
    if (v & odbt::CHILD_BIT) {
      *node = v & ~odbt::CHILD_BIT;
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
    // Same prefix, different hash: push the old record one level down. The
    // new node holds it when written, before the parent slot links it.
    uint32_t child = 0;
    r = AllocateNode(level + 1, &child, SlotOfRecordAtLevel(level + 1, record.nameHash), v);
    if (Failed(r)) return r;
    r = WriteSlot(*node, *slot, child | odbt::CHILD_BIT);
    if (Failed(r)) return r;
    *node = child;
    key = nextKey;
    ++level;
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
  uint32_t node = indexHeaderSize_;
  uint64_t key = hash;
  for (uint32_t level = 0; level < odbt::MAX_LEVELS; ++level) {
    uint32_t bits = BitsAtLevel(level);
    uint32_t v = 0;
    tResult r = ReadSlot(node, static_cast<uint32_t>(key) & ((1u << bits) - 1), &v);
    if (Failed(r)) return r;
    if (v == 0) return LGV_E_OBJECT_NOT_FOUND;
    if (v & odbt::CHILD_BIT) {
      node = v & ~odbt::CHILD_BIT;
      key >>= bits;
      continue;
    }
    uint64_t found = MakeId(v, dictionaryId_);
    ObjectRecord record;
    r = ReadObjectRecord(found, &record);
    if (Failed(r)) return r;
    if (record.nameHash != hash) return LGV_E_OBJECT_NOT_FOUND;
    *id = found;
    return LGV_OK;
  }
  return LGV_E_DAMAGED;
}

tResult cObjectDictionary::NextObject(uint64_t previousId, uint64_t* id) {
  if (id == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  struct Position {
    uint32_t node;
    uint32_t slot;
  };
  Position stack[odbt::MAX_LEVELS];
  uint32_t depth = 1;
  stack[0] = {indexHeaderSize_, 0};
  bool found = previousId == 0;
  // A sound tree has each slot once in the file; more reads than the file
  // has slots means links that share or revisit nodes.
  uint64_t budget = IndexFileSize() / odbt::SLOT_SIZE + 1;
  for (;;) {
    if (budget-- == 0) return LGV_E_DAMAGED;
    Position& top = stack[depth - 1];
    uint32_t v = 0;
    tResult r = ReadSlot(top.node, top.slot, &v);
    if (Failed(r)) return r;
    if (v & odbt::CHILD_BIT) {
      if (depth == odbt::MAX_LEVELS) return LGV_E_DAMAGED;
      stack[depth++] = {v & ~odbt::CHILD_BIT, 0};
      continue;
    }
    if (v != 0) {
      uint64_t candidate = MakeId(v, dictionaryId_);
      if (found) {
        *id = candidate;
        return LGV_OK;
      }
      if (candidate == previousId) found = true;
    }
    ++stack[depth - 1].slot;
    while (stack[depth - 1].slot == odbt::SlotsAtLevel(depth - 1)) {
      if (depth == 1) return LGV_E_OBJECT_NOT_FOUND;
      --depth;
      ++stack[depth - 1].slot;
    }
  }
}

}  // namespace lgv
