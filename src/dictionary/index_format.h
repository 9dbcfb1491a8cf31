// Bytes of the index file "ODBT" (objbt.dat, g_objbt.dat; docs/dictionary-index.md).
//
// Shared by every reader and writer of the index file. These values are on
// disk in every existing dictionary and must never change.
#pragma once

#include <cstdint>

namespace lgv::index_format {

// Header: magic, header size (= offset of the root node), allocated end.
inline constexpr uint32_t MAGIC = 0x5442444F;  // "ODBT" read as little-endian u32
inline constexpr uint32_t HEADER_SIZE = 16;
inline constexpr uint32_t OFFSET_MAGIC = 0;
inline constexpr uint32_t OFFSET_HEADER_SIZE = 4;
inline constexpr uint32_t OFFSET_ALLOCATED_END = 8;

// The root node: level 0, 256 slots of 4 bytes, right after the header.
inline constexpr uint32_t ROOT_OFFSET = HEADER_SIZE;
inline constexpr uint32_t ROOT_NODE_SIZE = 1024;
inline constexpr uint32_t ROOT_END = ROOT_OFFSET + ROOT_NODE_SIZE;  // 1040

// A slot is 0 (empty), a record number 1..0x7FFFFFFF, or CHILD_BIT | the
// offset of a child node; so node offsets stay below 2 GiB.
inline constexpr uint32_t SLOT_SIZE = 4;
inline constexpr uint32_t CHILD_BIT = 0x80000000u;
inline constexpr uint64_t MAX_ALLOCATED_END = 0x80000000ull;

// Nodes are 1024, 64, 16 or 8 bytes and follow the header: every node
// offset is a multiple of this.
inline constexpr uint32_t NODE_GRID = 8;

// A write the kernel never cuts: one inside a single page (pages are 4 KiB
// or a multiple of it). A kill can cut a longer pwrite at a page boundary.
inline constexpr uint32_t ATOMIC_WRITE = 4096;

// Deepest level a walk may reach; a valid tree tells any two 64-bit hashes
// apart by level 52.
inline constexpr uint32_t MAX_LEVELS = 64;

// Key bits consumed at a level: 8, 4, 2, then 1 at every deeper level.
constexpr uint32_t BitsAtLevel(uint32_t level) { return level == 0 ? 8 : level == 1 ? 4 : level == 2 ? 2 : 1; }
constexpr uint32_t SlotsAtLevel(uint32_t level) { return 1u << BitsAtLevel(level); }
// Key bits consumed by levels 0 .. level - 1.
constexpr uint32_t BitsBeforeLevel(uint32_t level) {
  return level <= 3 ? (level == 0 ? 0 : level == 1 ? 8 : level == 2 ? 12 : 14) : level + 11;
}

// The longest chain one split makes: a node of every level from 1 on.
constexpr uint32_t ChainBytes() {
  uint32_t bytes = 0;
  for (uint32_t level = 1; level < MAX_LEVELS; ++level) bytes += SLOT_SIZE * SlotsAtLevel(level);
  return bytes;
}
inline constexpr uint32_t CHAIN_BYTES_MAX = ChainBytes();

}  // namespace lgv::index_format
