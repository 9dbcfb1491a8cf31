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
constexpr uint32_t BLOCK = objrec::RECORD_SIZE * odbt::SLOT_SIZE * 512;

}  // namespace

tResult ScanIndex(cStoreFile* index, uint64_t end, cIndexScan* out) {
  *out = {};
  uint64_t size = 0;
  if (!FileSize(index, &size)) return LGV_E_MEDIA_ERROR;
  end = std::min(end, size);
  if (end <= odbt::ROOT_OFFSET) return LGV_OK;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK]);
  if (!block) return LGV_E_OUT_OF_MEMORY;
  for (uint64_t at = odbt::ROOT_OFFSET; at + odbt::SLOT_SIZE <= end;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(BLOCK, (end - at) / odbt::SLOT_SIZE * odbt::SLOT_SIZE));
    if (!ReadExact(index, at, block.get(), n)) return LGV_E_MEDIA_ERROR;
    for (uint32_t i = 0; i < n; i += odbt::SLOT_SIZE) {
      const uint32_t v = le::Load32(block.get() + i);
      if (v & odbt::CHILD_BIT) {
        const uint32_t child = v & ~odbt::CHILD_BIT;
        if (child < odbt::ROOT_END || child >= end || child % odbt::NODE_GRID != 0) out->sound = false;
        ++out->links;
      } else if (v > out->maxRecord) {
        out->maxRecord = v;
        // No dictionary gets this many records (creation stops below).
        if (v > objrec::MAX_RECORDS + 1) out->sound = false;
      }
    }
    at += n;
  }
  return LGV_OK;
}

bool PlausibleRecord(const ObjectRecord& record, uint64_t number) {
  if (record.parentId != 0) {
    const uint32_t parent = logvane::IdLow(record.parentId);
    if (parent == 0 || parent >= number) return false;
  }
  if (record.nameLength != 0 && record.nameOffset < odbd::MAGIC_SIZE) return false;
  if (record.propertyCount != 0 && record.propertyTableOffset < odbd::MAGIC_SIZE) return false;
  return true;
}

tResult ScanRecords(cStoreFile* records, uint64_t count, cRecordScan* out) {
  *out = {};
  if (count == 0) return LGV_OK;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK]);
  if (!block) return LGV_E_OUT_OF_MEMORY;
  constexpr uint64_t PER_BLOCK = BLOCK / objrec::RECORD_SIZE;
  constexpr uint32_t TOP = 8;
  uint64_t top[TOP] = {};
  uint32_t kept = 0;
  for (uint64_t first = 0; first < count; first += PER_BLOCK) {
    const uint64_t n = std::min(PER_BLOCK, count - first);
    const uint64_t at = pldb::HEADER_SIZE + first * objrec::RECORD_SIZE;
    if (!ReadExact(records, at, block.get(), static_cast<uint32_t>(n * objrec::RECORD_SIZE))) return LGV_E_MEDIA_ERROR;
    for (uint64_t i = 0; i < n; ++i) {
      const ObjectRecord r = ObjectRecord::Decode(block.get() + i * objrec::RECORD_SIZE);
      if (!PlausibleRecord(r, first + i + 1)) continue;
      uint64_t end = 0;
      if (r.nameLength != 0) end = uint64_t(r.nameOffset) + r.nameLength;
      if (r.propertyCount != 0)
        end = std::max(end, uint64_t(r.propertyTableOffset) + uint64_t(r.propertyCount) * objrec::PROPERTY_ENTRY_SIZE);
      if (end == 0) continue;
      ++out->referring;
      out->dataEnd = std::max(out->dataEnd, end);
      // The highest ends, descending.
      if (kept < TOP || end > top[kept - 1]) {
        uint32_t slot = kept < TOP ? kept++ : TOP - 1;
        while (slot > 0 && top[slot - 1] < end) {
          top[slot] = top[slot - 1];
          --slot;
        }
        top[slot] = end;
      }
    }
  }
  uint32_t outliers = 0;
  while (outliers + 1 < kept && top[outliers] > 2 * top[outliers + 1] + CORROBORATION_SLACK) ++outliers;
  out->corroboratedEnd = kept > 0 ? top[outliers] : 0;
  return LGV_OK;
}

}  // namespace lgv
