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

// The highest few distinct values offered, descending.
class cTopValues {
 public:
  void Offer(uint64_t v) {
    if (kept_ == KEEP && v <= top_[KEEP - 1]) return;
    uint32_t at = kept_ < KEEP ? kept_ : KEEP - 1;
    for (uint32_t i = 0; i < kept_; ++i)
      if (top_[i] == v) return;
    if (kept_ < KEEP) ++kept_;
    while (at > 0 && top_[at - 1] < v) {
      top_[at] = top_[at - 1];
      --at;
    }
    top_[at] = v;
  }
  uint64_t Highest() const { return kept_ > 0 ? top_[0] : 0; }
  // From the top, passing over each value more than twice the next plus
  // slack; the lowest kept value is never passed over.
  uint64_t HighestNotOutlier(uint64_t slack) const {
    uint32_t i = 0;
    while (i + 1 < kept_ && top_[i] > 2 * top_[i + 1] + slack) ++i;
    return kept_ > 0 ? top_[i] : 0;
  }

 private:
  static constexpr uint32_t KEEP = 8;
  uint64_t top_[KEEP] = {};
  uint32_t kept_ = 0;
};

}  // namespace

tResult ScanIndex(cStoreFile* index, uint64_t end, cIndexScan* out) {
  *out = {};
  uint64_t size = 0;
  if (!FileSize(index, &size)) return LGV_E_MEDIA_ERROR;
  end = std::min(end, size);
  if (end <= odbt::ROOT_OFFSET) return LGV_OK;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[BLOCK]);
  if (!block) return LGV_E_OUT_OF_MEMORY;
  cTopValues top;
  for (uint64_t at = odbt::ROOT_OFFSET; at + odbt::SLOT_SIZE <= end;) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(BLOCK, (end - at) / odbt::SLOT_SIZE * odbt::SLOT_SIZE));
    if (!ReadExact(index, at, block.get(), n)) return LGV_E_MEDIA_ERROR;
    for (uint32_t i = 0; i < n; i += odbt::SLOT_SIZE) {
      const uint32_t v = le::Load32(block.get() + i);
      if (v & odbt::CHILD_BIT) {
        const uint32_t child = v & ~odbt::CHILD_BIT;
        if (child < odbt::ROOT_END || child >= end || child % odbt::NODE_GRID != 0) out->sound = false;
        ++out->links;
      } else if (v != 0) {
        // No dictionary gets this many records (creation stops below).
        if (v > objrec::MAX_RECORDS + 1) out->sound = false;
        top.Offer(v);
      }
    }
    at += n;
  }
  out->maxRecord = top.Highest();
  out->corroboratedRecord = top.HighestNotOutlier(RECORD_OUTLIER_SLACK);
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
  cTopValues top;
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
      top.Offer(end);
    }
  }
  out->dataEnd = top.Highest();
  out->corroboratedEnd = top.HighestNotOutlier(CORROBORATION_SLACK);
  return LGV_OK;
}

}  // namespace lgv
