// cRecordFile: fixed-size records behind a 12-byte "PLDB" header.
//
// Layout (docs/record-file.md): magic "PLDB", header size 12, record size,
// then records; count = (size - 12) / record size, a trailing partial record
// is not counted and the next Append overwrites it. Every operation is one
// positioned transfer; Append costs one size query and one write, and no
// operation allocates.
//
// A file is never emptied or truncated while it holds records. Opening
// judges the header against the record size the caller knows (29 for object
// records, the database's for events):
//   - "PLDB", 12, this record size: kept as it is;
//   - no record behind it (the file is shorter than a header, or exactly
//     one): the header is written afresh, nothing can be lost;
//   - any of the three fields off while the bytes behind the header are
//     whole records of this size: the header is metadata and the records
//     vouch for the file, so the header is repaired in place (a read-only
//     open reads the file as repaired and writes nothing);
//   - a damaged magic or header size alone (the record size field this
//     one) over a length off that grid (a last record an append left
//     partial): repaired the same way, the partial record left as it is;
//   - anything else: LGV_E_DAMAGED, and the file is left as it is for the
//     caller to set aside.
// A read, size query or write that fails leaves the file as it was and
// reports a transient failure, so that an I/O error or a lack of
// descriptors never costs records.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "storage/record_file_format.h"
#include "storage/store_file.h"

namespace lgv {

class cRecordFile {
 public:
  cStoreFile* file = nullptr;  // owned once Open succeeds
  uint32_t recordSize = 0;
  uint64_t recordCount = 0;

  // OpenChecked, as a yes or no.
  [[nodiscard]] bool Open(cStoreFile* f, uint32_t size) { return OpenChecked(f, size) >= 0; }
  // Judges the header (above) and keeps the file on success: LGV_OK when it
  // fits or was written afresh or repaired; with mayWrite clear (a read-only
  // file) nothing is written and a header that would be written afresh or
  // repaired reads as if it had been. LGV_E_INVALID_ARG for no file or size 0;
  // LGV_E_DAMAGED "Damaged" for a file holding what cannot be repaired (left
  // untouched, not kept); LGV_E_MEDIA_ERROR (transient,
  // storage/transient_failure.h) when the file could not be measured, read
  // or written: nothing was changed that a later open would not redo.
  [[nodiscard]] tResult OpenChecked(cStoreFile* f, uint32_t size, bool mayWrite = true);
  [[nodiscard]] bool Append(const void* data, uint32_t length, uint64_t* index);
  [[nodiscard]] bool ReadRecord(uint64_t index, void* buffer, uint32_t length);
  [[nodiscard]] bool WriteRecord(uint64_t index, const void* data, uint32_t length);
  // ReleaseFile on the file, then deletes this record file (allocated with new).
  void Close();

  // The verdict on a header (above) for a file of fileSize bytes whose
  // records are size bytes: kept, written afresh or repaired, or damage.
  // Read-only readers of the format ask it too, so they read a file as the
  // engine would open it.
  enum class HeaderVerdict { kFits, kRewrite, kDamaged };
  [[nodiscard]] static HeaderVerdict Judge(const uint8_t (&header)[record_file_format::HEADER_SIZE], uint64_t fileSize,
                                           uint32_t size);

 private:
  [[nodiscard]] bool Transfer(bool write, uint64_t index, const void* data, uint32_t length);
};

// Defined here: every event append runs through it.
inline bool cRecordFile::Append(const void* data, uint32_t length, uint64_t* index) {
  if (data == nullptr || length != recordSize || recordSize == 0 || file == nullptr) return false;
  qel::IDataSource* src = file->source;
  uint64_t fileSize = 0;
  if (src->GetSize(&fileSize) < 0) return false;
  // The size this record file left is the usual case: its index is the
  // count, without the two divisions the general rule costs.
  uint64_t at = recordCount;
  uint64_t dataLength = recordCount * recordSize;
  if (fileSize != record_file_format::HEADER_SIZE + dataLength) {
    dataLength = fileSize < record_file_format::HEADER_SIZE
                     ? 0
                     : (fileSize - record_file_format::HEADER_SIZE) / recordSize * recordSize;
    at = dataLength / recordSize;
  }
  if (at >= record_file_format::INDEX_LIMIT) return false;
  uint8_t* p = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  qel::ByteRange range{p, p + length};
  if (src->Write(record_file_format::HEADER_SIZE + dataLength, range) < 0 || range.end - range.begin != length)
    return false;
  recordCount = at + 1;
  if (index != nullptr) *index = at;
  return true;
}

}  // namespace lgv
