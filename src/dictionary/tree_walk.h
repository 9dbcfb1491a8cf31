// cTreeWalk: a walk over the index tree in slot order that can be resumed.
//
// NextObject keeps one per dictionary, so that listing every object reads
// each node once (one read per node) instead of walking from the root to
// the previous object again for every object. It holds, per level of the
// path from the root to the slot the walk stands on, the node's offset, the
// next slot to look at and the node's slots as they were read.
//
// What a kept walk may miss: slots are only ever filled in place (an empty
// slot given a record, a record's slot turned into a link to the chain that
// now holds it and a newer one), and nodes are appended, never moved. A node
// read earlier therefore shows the tree as it was at that read: resuming
// from it lists every object that was there then, each once, and may leave
// out objects made since, as a walk that started earlier would. Nodes not
// yet visited are read when the walk gets there.
//
// A read-only dictionary's walk from the start reads the whole index file
// once (up to MAX_SNAPSHOT bytes), in chunks in increasing offset order,
// instead of one read per node. What keeps that as true as reading each node
// when the walk gets there: a node is linked only after it was filled, and
// it lies past the node that links it (nodes are appended, and a node is
// only ever linked into one that existed before it), so the bytes of every
// node a link leads to are read after the link was: a link seen leads to
// the node as filled. A node past the snapshot's end is read from the file.
#pragma once

#include <cstdint>
#include <vector>

#include "dictionary/index_format.h"

namespace lgv {

struct cTreeWalk {
  struct Level {
    uint32_t node = 0;  // offset of the level's node
    uint32_t slot = 0;  // the next slot to look at
  };
  // Slots a node below the root has at most (level 1: 16).
  static constexpr uint32_t DEEP_SLOTS = 16;

  uint32_t Value(uint32_t level, uint32_t slot) const { return level == 0 ? root[slot] : deeper[level][slot]; }
  uint32_t* Slots(uint32_t level) { return level == 0 ? root : deeper[level]; }

  uint32_t depth = 0;      // levels on the path; 0: no walk to resume
  uint64_t lastId = 0;     // the object the walk returned last (0: none yet)
  uint64_t visited = 0;    // slots looked at since the walk started or was found again
  uint64_t slotBound = 0;  // slots the index file held when last measured
  // The index file as read at the walk's start; empty: nodes are read from
  // the file (a writer reads through its mapping, as cheap).
  std::vector<uint8_t> snapshot;
  static constexpr uint64_t MAX_SNAPSHOT = uint64_t(32) << 20;
  static constexpr uint32_t SNAPSHOT_CHUNK = 1 << 20;
  Level levels[index_format::MAX_LEVELS];
  uint32_t root[index_format::ROOT_NODE_SIZE / index_format::SLOT_SIZE];
  uint32_t deeper[index_format::MAX_LEVELS][DEEP_SLOTS];
};

}  // namespace lgv
