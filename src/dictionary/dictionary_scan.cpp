// Bulk passes over the index and object-record files (see dictionary_scan.h).

#include "dictionary/dictionary_scan.h"

#include <algorithm>
#include <memory>
#include <new>

#include "dictionary/data_format.h"
#include "dictionary/exact_io.h"
#include "dictionary/index_format.h"
#include "logvane/constants.h"
#include "storage/record_file_format.h"

namespace lgv {
namespace {

// Large enough that a pass costs few transfers, a whole number of records
// and of slots.
constexpr uint32_t BLOCK = objrec::RECORD_SIZE * index_format::SLOT_SIZE * 512;

// The part of [offset, offset + length) that lies at or above held.
uint64_t PartAbove(uint64_t offset, uint64_t length, uint64_t held) {
  // An offset of 90, a length of 20 and a held of 100 give 10 (bytes 100 to 109); an offset of 105
  // gives all 20. A range that ends at or below held gives 0, so the subtraction cannot wrap.
  const uint64_t end = offset + length;
  return end > held ? end - std::max(offset, held) : 0;
}

// Calls visit(record, number) for each of the count records, read in blocks.
template <typename Visit>
tResult ForEachRecord(cStoreFile* records, uint64_t count, Visit visit) {
  if (count == 0) return LGV_OK;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK]);
  if (!block) return LGV_E_OUT_OF_MEMORY;
  constexpr uint64_t PER_BLOCK = BLOCK / objrec::RECORD_SIZE;
  // The last block may be shorter, so the read never asks for records past count; a file shorter
  // than count fails the pass.
  for (uint64_t first = 0; first < count; first += PER_BLOCK) {
    const uint64_t n = std::min(PER_BLOCK, count - first);
    const uint64_t at = record_file_format::HEADER_SIZE + first * objrec::RECORD_SIZE;
    if (!ReadExact(records, at, block.get(), static_cast<uint32_t>(n * objrec::RECORD_SIZE))) return LGV_E_MEDIA_ERROR;
    for (uint64_t i = 0; i < n; ++i) {
      // Record numbers start at 1, since 0 in a slot or a parent id means none. The first failure
      // of visit ends the pass and is what the caller gets.
      tResult r = visit(ObjectRecord::Decode(block.get() + i * objrec::RECORD_SIZE), first + i + 1);
      if (Failed(r)) return r;
    }
  }
  return LGV_OK;
}

}  // namespace

// Reads the node area as one flat run of slots and follows no links, so a cycle among damaged
// nodes cannot trap it. JudgeFiles scans twice: first for the highest record number, then with
// floor set to the records held, to count the slots that back the numbers above it.
tResult ScanIndex(cStoreFile* index, uint64_t end, uint64_t floor, cIndexScan* out) {
  *out = {};
  uint64_t size = 0;
  if (!FileSize(index, &size)) return LGV_E_MEDIA_ERROR;
  // The header's end field may lie past the file. Links are then judged against the bytes that
  // exist, and out->end tells the caller which end was used.
  end = std::min(end, size);
  out->end = end;
  if (end <= index_format::ROOT_OFFSET) return LGV_OK;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK]);
  if (!block) return LGV_E_OUT_OF_MEMORY;
  // Bytes at the end too few for a whole slot are left out.
  for (uint64_t at = index_format::ROOT_OFFSET; at + index_format::SLOT_SIZE <= end;) {
    const uint32_t n = static_cast<uint32_t>(
        std::min<uint64_t>(BLOCK, (end - at) / index_format::SLOT_SIZE * index_format::SLOT_SIZE));
    if (!ReadExact(index, at, block.get(), n)) return LGV_E_MEDIA_ERROR;
    for (uint32_t i = 0; i < n; i += index_format::SLOT_SIZE) {
      const uint32_t v = le::Load32(block.get() + i);
      if (v & index_format::CHILD_BIT) {
        const uint32_t child = v & ~index_format::CHILD_BIT;
        // A child can be neither the header nor the root. With an end of 1040, just the root, no
        // child offset passes.
        if (child < index_format::ROOT_END || child >= end || child % index_format::NODE_GRID != 0) out->sound = false;
        ++out->links;
      } else if (v != 0) {
        // No dictionary gets this many records (creation stops below).
        if (v > objrec::MAX_RECORDS + 1) out->sound = false;
        // An implausible number still raises the maximum; sound is what tells the caller not to
        // trust it.
        out->maxRecord = std::max<uint64_t>(out->maxRecord, v);
        if (v > floor) ++out->slotsAbove;
      }
    }
    at += n;
  }
  return LGV_OK;
}

bool PlausibleRecord(const ObjectRecord& record, uint64_t number) {
  if (record.parentId != 0) {
    // A parent is created before its children, so record 5 may name parents 1 to 4, and record 1
    // can have none. A record of zeros passes and refers to nothing.
    const uint32_t parent = logvane::IdLow(record.parentId);
    if (parent == 0 || parent >= number) return false;
  }
  if (record.nameLength != 0 && record.nameOffset < data_format::MAGIC_SIZE) return false;
  if (record.propertyCount != 0 && record.propertyTableOffset < data_format::MAGIC_SIZE) return false;
  return true;
}

tResult ScanRecords(cStoreFile* records, uint64_t count, cRecordScan* out) {
  *out = {};
  return ForEachRecord(records, count, [out](const ObjectRecord& r, uint64_t number) {
    if (!PlausibleRecord(r, number)) return LGV_OK;
    uint64_t end = 0;
    // Widened before adding: an offset near the 4 GiB limit plus a length would wrap in 32 bits
    // and hide the end. Offsets that are too high are not refused here; DataEndBound weighs them.
    if (r.nameLength != 0) end = uint64_t(r.nameOffset) + r.nameLength;
    if (r.propertyCount != 0)
      end = std::max(end, uint64_t(r.propertyTableOffset) + uint64_t(r.propertyCount) * objrec::PROPERTY_ENTRY_SIZE);
    if (end != 0) {
      ++out->referring;
      out->dataEnd = std::max(out->dataEnd, end);
    }
    return LGV_OK;
  });
}

// Adds up the bytes above held that records can account for. With held at 1000, a name of 30 bytes
// at 1200 adds 30, not 230, so a single wild offset cannot justify its own distance. Blocks named
// twice count twice, which errs towards a higher bound.
tResult DataEndBound(cStoreFile* records, uint64_t count, cStoreFile* data, uint64_t held, uint64_t* bound) {
  *bound = 0;
  uint64_t dataSize = 0;
  if (!FileSize(data, &dataSize)) return LGV_E_MEDIA_ERROR;
  uint64_t total = held + DATA_PAD_SLACK;
  uint8_t table[objrec::MAX_PROPERTIES * objrec::PROPERTY_ENTRY_SIZE];
  tResult r = ForEachRecord(records, count, [&](const ObjectRecord& rec, uint64_t number) {
    if (!PlausibleRecord(rec, number)) return LGV_OK;
    if (rec.nameLength != 0) total += PartAbove(rec.nameOffset, rec.nameLength, held);
    if (rec.propertyCount == 0) return LGV_OK;
    const uint64_t entries = rec.propertyCount;
    const uint64_t tableBytes = entries * objrec::PROPERTY_ENTRY_SIZE;
    const uint64_t above = PartAbove(rec.propertyTableOffset, tableBytes, held);
    // For 4 entries the middle term below is 6 entry sizes, the sum of tables of 1, 2 and 3
    // entries.
    if (above > 0) {
      // Its table is (partly) lost, and with it what its entries point at.
      total += above + objrec::PROPERTY_ENTRY_SIZE * entries * (entries - 1) / 2 + entries * UNSEEN_VALUE_ALLOWANCE;
      return LGV_OK;
    }
    // held may come from a data file that was set aside, so a table can lie below held and yet
    // past the present file. It cannot be read and adds nothing.
    if (uint64_t(rec.propertyTableOffset) + tableBytes > dataSize) return LGV_OK;
    if (!ReadExact(data, rec.propertyTableOffset, table, static_cast<uint32_t>(tableBytes))) return LGV_E_MEDIA_ERROR;
    for (uint64_t i = 0; i < entries; ++i) {
      const PropertyEntry e = PropertyEntry::Decode(table + i * objrec::PROPERTY_ENTRY_SIZE);
      if (e.valueOffset >= data_format::MAGIC_SIZE) total += PartAbove(e.valueOffset, ValueCapacity(e.valueSize), held);
    }
    return LGV_OK;
  });
  // On failure bound stays 0; a partial sum is never handed out.
  if (Failed(r)) return r;
  *bound = total;
  return LGV_OK;
}

namespace {

bool Telling(uint8_t b) { return b == 0 || (b >= 0x20 && b < 0x7F); }

// The vote of one value's bytes (see ScrambledVote).
int64_t VoteOfValue(const uint8_t* bytes, uint32_t n) {
  int64_t vote = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // The key starts anew at each value, so bytes must be passed from the value's start. A stored
    // B9 at position 0 unscrambles to 0 and votes +1; a stored 0 there becomes B9 and votes -1. At
    // positions 1 and 2 both readings can be telling, and then they cancel out.
    const uint8_t unscrambled = bytes[i] ^ static_cast<uint8_t>(data_format::SCRAMBLE_KEY >> (8 * (i & 3)));
    vote += int64_t(Telling(unscrambled)) - int64_t(Telling(bytes[i]));
  }
  return vote;
}

}  // namespace

// A positive vote means scrambled, a negative one plain, and 0 leaves the choice to the caller's
// other signs. On failure vote may hold a partial sum.
tResult ScrambledVote(cStoreFile* records, uint64_t count, cStoreFile* data, uint64_t dataSize, int64_t* vote) {
  *vote = 0;
  uint32_t values = 0;
  uint8_t table[256 * objrec::PROPERTY_ENTRY_SIZE];
  uint8_t value[VOTE_BYTES];
  return ForEachRecord(records, count, [&](const ObjectRecord& record, uint64_t number) -> tResult {
    if (values >= VOTE_VALUES || record.propertyCount == 0 || !PlausibleRecord(record, number)) return LGV_OK;
    const uint64_t tableBytes = uint64_t(record.propertyCount) * objrec::PROPERTY_ENTRY_SIZE;
    // A table or value outside the file is passed over, not reported: the others can still tell
    // the form.
    if (record.propertyTableOffset < data_format::MAGIC_SIZE || record.propertyTableOffset + tableBytes > dataSize)
      return LGV_OK;
    if (!ReadExact(data, record.propertyTableOffset, table, static_cast<uint32_t>(tableBytes)))
      return LGV_E_MEDIA_ERROR;
    for (uint32_t e = 0; e < record.propertyCount && values < VOTE_VALUES; ++e) {
      const PropertyEntry entry = PropertyEntry::Decode(table + e * objrec::PROPERTY_ENTRY_SIZE);
      const uint32_t n = std::min(ValueLength(entry.valueSize), VOTE_BYTES);
      if (n == 0 || entry.valueOffset < data_format::MAGIC_SIZE || uint64_t(entry.valueOffset) + n > dataSize) continue;
      if (!ReadExact(data, entry.valueOffset, value, n)) return LGV_E_MEDIA_ERROR;
      *vote += VoteOfValue(value, n);
      // A value counts towards the limit even when its vote is 0, which bounds the data reads.
      ++values;
    }
    return LGV_OK;
  });
}

}  // namespace lgv
