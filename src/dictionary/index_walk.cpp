// NextObject: the walk over the index tree in slot order, resumed from the
// kept walk (tree_walk.h) when it stands on the previous object.
//
// Damaged trees: a walk is bounded by MAX_LEVELS levels and, from its start
// (or from where it was found again), by the number of slots the file can
// hold, so links that point back up the tree or share a node cannot make it
// hang.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "dictionary/exact_io.h"
#include "dictionary/index_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/tree_walk.h"
#include "logvane/constants.h"

namespace lgv {

using logvane::IdLow;
using logvane::MakeId;

tResult cObjectDictionary::WalkLoad(uint32_t node) {
  cTreeWalk& walk = *walk_;
  node &= ~index_format::CHILD_BIT;
  if (walk.depth == index_format::MAX_LEVELS) return LGV_E_DAMAGED;
  if (node < indexHeaderSize_) return LGV_E_INVALID_ARG;
  const uint32_t level = walk.depth;
  const uint32_t slots = index_format::SlotsAtLevel(level);
  uint8_t bytes[index_format::ROOT_NODE_SIZE];
  const uint32_t size = slots * index_format::SLOT_SIZE;
  // The whole node in one read: its slots are looked at one after another.
  if (uint64_t(node) + size <= walk.snapshot.size()) {
    std::memcpy(bytes, walk.snapshot.data() + node, size);
  } else if (!ReadExact(indexFile_, node, bytes, size)) {
    return LGV_E_READ_FAILED;
  }
  uint32_t* values = walk.Slots(level);
  for (uint32_t s = 0; s < slots; ++s) values[s] = le::Load32(bytes + s * index_format::SLOT_SIZE);
  walk.levels[level] = {node, 0};
  ++walk.depth;
  return LGV_OK;
}

void cObjectDictionary::WalkSnapshot() {
  std::vector<uint8_t>& snapshot = walk_->snapshot;
  snapshot.clear();
  uint64_t size = 0;
  if (kept_ == nullptr || !FileSize(indexFile_, &size) || size > cTreeWalk::MAX_SNAPSHOT) return;
  try {
    snapshot.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(snapshot);
    return;  // nodes are read one by one, as without it
  }
  // Chunks one after another in offset order (tree_walk.h says why that
  // order); a short read ends the snapshot where the file ended then.
  uint64_t done = 0;
  while (done < size) {
    const uint64_t n = std::min<uint64_t>(cTreeWalk::SNAPSHOT_CHUNK, size - done);
    qel::ByteRange range{snapshot.data() + done, snapshot.data() + done + n};
    if (indexFile_->source->Read(done, range) < 0) break;
    const auto got = static_cast<uint64_t>(range.end - range.begin);
    done += got;
    if (got < n) break;
  }
  snapshot.resize(static_cast<size_t>(done));
}

void cObjectDictionary::WalkEnd() {
  walk_->depth = 0;
  std::vector<uint8_t>().swap(walk_->snapshot);
}

tResult cObjectDictionary::WalkStart(bool whole) {
  if (walk_ == nullptr) {
    walk_.reset(new (std::nothrow) cTreeWalk);
    if (walk_ == nullptr) return LGV_E_OUT_OF_MEMORY;
  }
  walk_->depth = 0;
  walk_->lastId = 0;
  walk_->visited = 0;
  walk_->slotBound = IndexFileSize() / index_format::SLOT_SIZE + 1;
  if (whole) {
    WalkSnapshot();
  } else {
    std::vector<uint8_t>().swap(walk_->snapshot);
  }
  return WalkLoad(indexHeaderSize_);
}

bool cObjectDictionary::WalkLocate(uint64_t id) {
  // Down the path the object's hash takes, to the slot holding its number.
  ObjectRecord record;
  if (Failed(ReadObjectRecord(id, &record)) || Failed(WalkStart(false))) return false;
  cTreeWalk& walk = *walk_;
  uint64_t key = record.nameHash;
  while (walk.depth > 0) {
    const uint32_t level = walk.depth - 1;
    const uint32_t bits = index_format::BitsAtLevel(level);
    const uint32_t slot = static_cast<uint32_t>(key) & ((1u << bits) - 1);
    const uint32_t v = walk.Value(level, slot);
    walk.levels[level].slot = slot;
    if ((v & index_format::CHILD_BIT) == 0) {
      if (v == 0 || v != IdLow(id)) break;
      walk.levels[level].slot = slot + 1;
      walk.lastId = id;
      return true;
    }
    if (Failed(WalkLoad(v))) break;
    key >>= bits;
  }
  walk.depth = 0;
  return false;
}

bool cObjectDictionary::WalkWithinFile() {
  uint64_t size = 0;
  if (!FileSize(indexFile_, &size)) return false;
  walk_->slotBound = std::max(walk_->slotBound, size / index_format::SLOT_SIZE + 1);
  return walk_->visited <= walk_->slotBound;
}

tResult cObjectDictionary::WalkOn(uint64_t* id) {
  cTreeWalk& walk = *walk_;
  for (;;) {
    while (walk.levels[walk.depth - 1].slot == index_format::SlotsAtLevel(walk.depth - 1)) {
      if (walk.depth == 1) {
        WalkEnd();
        return LGV_E_OBJECT_NOT_FOUND;
      }
      --walk.depth;
      ++walk.levels[walk.depth - 1].slot;
    }
    // A sound tree has each slot once in the file; more slots looked at than
    // the file has means links that share or revisit nodes. The file only
    // grows while a walk runs (in a reader's view too, as another process
    // writes): it is measured again before the walk counts as damaged.
    if (++walk.visited > walk.slotBound && !WalkWithinFile()) {
      WalkEnd();
      return LGV_E_DAMAGED;
    }
    const uint32_t level = walk.depth - 1;
    const uint32_t v = walk.Value(level, walk.levels[level].slot);
    if (v & index_format::CHILD_BIT) {
      tResult r = WalkLoad(v);
      if (Failed(r)) {
        WalkEnd();
        return r;
      }
      continue;
    }
    ++walk.levels[level].slot;
    if (v != 0) {
      *id = MakeId(v, dictionaryId_);
      walk.lastId = *id;
      return LGV_OK;
    }
  }
}

tResult cObjectDictionary::NextObject(uint64_t previousId, uint64_t* id) {
  if (id == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  const bool kept = walk_ != nullptr && walk_->depth != 0 && previousId != 0 && walk_->lastId == previousId;
  if (kept || (previousId != 0 && WalkLocate(previousId))) return WalkOn(id);
  tResult r = WalkStart(true);
  if (Failed(r)) return r;
  if (previousId == 0) return WalkOn(id);
  // Not found by its hash (a record that does not lead to its own slot):
  // the object after the first slot that names it, as a walk from the
  // start meets it.
  for (;;) {
    uint64_t candidate = 0;
    r = WalkOn(&candidate);
    if (Failed(r)) return r;
    if (candidate == previousId) return WalkOn(id);
  }
}

}  // namespace lgv
