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
  // Appends n records of length bytes each, back to back at data, in one
  // write after the last whole record. *stored is how many were written
  // whole, also when the write failed part way (a partial record after them
  // is not counted); *first (optional) the index of the first, when any
  // was. True only when all n were. False at once for n 0, a length other
  // than the record size, more than MAX_APPEND_BYTES, or an index the
  // records would take at or past INDEX_LIMIT.
  [[nodiscard]] bool AppendRecords(const void* data, uint32_t length, uint32_t n, uint64_t* first, uint32_t* stored);
  // The most bytes one AppendRecords writes: one transfer of the host's file.
  static constexpr uint64_t MAX_APPEND_BYTES = 0x7FFFF000u;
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
  uint32_t stored = 0;
  return AppendRecords(data, length, 1, index, &stored);
}

inline bool cRecordFile::AppendRecords(const void* data, uint32_t length, uint32_t n, uint64_t* first,
                                       uint32_t* stored) {
  *stored = 0;
  if (data == nullptr || length != recordSize || recordSize == 0 || file == nullptr || n == 0) return false;
  const uint64_t bytes = uint64_t(n) * length;
  if (bytes > MAX_APPEND_BYTES) return false;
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
  if (at + n > record_file_format::INDEX_LIMIT) return false;
  uint8_t* p = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  qel::ByteRange range{p, p + bytes};
  const bool whole = src->Write(record_file_format::HEADER_SIZE + dataLength, range) >= 0 &&
                     uint64_t(range.end - range.begin) == bytes;
  // A write cut short keeps the records it wrote whole; a partial record
  // after them is not counted, and the next append overwrites it.
  const uint64_t written = whole ? n : uint64_t(range.end - range.begin) / length;
  if (written != 0) {
    recordCount = at + written;
    if (first != nullptr) *first = at;
  }
  *stored = static_cast<uint32_t>(written);
  return whole;
}

}  // namespace lgv
