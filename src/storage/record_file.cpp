#include "storage/record_file.h"

#include <cstring>

namespace lgv {
namespace {

inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

cRecordFile::HeaderVerdict cRecordFile::Judge(const uint8_t (&header)[record_file_format::HEADER_SIZE],
                                              uint64_t fileSize, uint32_t size) {
  if (fileSize < record_file_format::HEADER_SIZE) return HeaderVerdict::kRewrite;
  const int wrong = int(GetU32(header + record_file_format::OFFSET_MAGIC) != record_file_format::MAGIC) +
                    int(GetU32(header + record_file_format::OFFSET_HEADER_SIZE) != record_file_format::HEADER_SIZE) +
                    int(GetU32(header + record_file_format::OFFSET_RECORD_SIZE) != size);
  if (wrong == 0) return HeaderVerdict::kFits;
  // No record behind the header: nothing can be lost by writing it afresh.
  if (fileSize == record_file_format::HEADER_SIZE) return HeaderVerdict::kRewrite;
  // The header is metadata: while the length is whole records of the size
  // the opener knows, the records behind it are those the file always held,
  // whichever of its fields were damaged, and the header is written afresh.
  if ((fileSize - record_file_format::HEADER_SIZE) % size == 0) return HeaderVerdict::kRewrite;
  // Off that grid (a last record an append left partial) the header itself
  // must show the file is ours: the record size it gives is this one and at
  // most one other field is off. A record size off there could be another
  // size the file really holds; two fields off leave nothing that vouches.
  if (wrong == 1 && GetU32(header + record_file_format::OFFSET_RECORD_SIZE) == size) return HeaderVerdict::kRewrite;
  return HeaderVerdict::kDamaged;
}

tResult cRecordFile::OpenChecked(cStoreFile* f, uint32_t size, bool mayWrite) {
  recordSize = size;
  if (f == nullptr || f->source == nullptr || size == 0) return LGV_E_INVALID_ARG;
  qel::IDataSource* src = f->source;

  // The size first: a failed read then can only be a failed transfer, never
  // taken for a short file.
  uint64_t fileSize = 0;
  if (src->GetSize(&fileSize) < 0) return LGV_E_MEDIA_ERROR;
  uint8_t header[record_file_format::HEADER_SIZE] = {};
  if (fileSize >= record_file_format::HEADER_SIZE) {
    qel::ByteRange range{header, header + sizeof header};
    if (src->Read(0, range) < 0 || range.end - range.begin != record_file_format::HEADER_SIZE) return LGV_E_MEDIA_ERROR;
  }
  const HeaderVerdict verdict = Judge(header, fileSize, size);
  if (verdict == HeaderVerdict::kDamaged) return LGV_E_DAMAGED;
  if (verdict == HeaderVerdict::kRewrite && mayWrite) {
    PutU32(header + record_file_format::OFFSET_MAGIC, record_file_format::MAGIC);
    PutU32(header + record_file_format::OFFSET_HEADER_SIZE, record_file_format::HEADER_SIZE);
    PutU32(header + record_file_format::OFFSET_RECORD_SIZE, size);
    qel::ByteRange range{header, header + sizeof header};
    if (src->Write(0, range) < 0 || range.end - range.begin != record_file_format::HEADER_SIZE)
      return LGV_E_MEDIA_ERROR;
    if (fileSize < record_file_format::HEADER_SIZE) fileSize = record_file_format::HEADER_SIZE;
  }
  // A read-only open of a repairable file reads it as if repaired: the
  // records lie where the header says they lie in every case.
  recordCount = fileSize < record_file_format::HEADER_SIZE ? 0 : (fileSize - record_file_format::HEADER_SIZE) / size;
  file = f;
  return LGV_OK;
}

bool cRecordFile::Transfer(bool write, uint64_t index, const void* data, uint32_t length) {
  if (data == nullptr || length != recordSize || recordSize == 0 || file == nullptr) return false;
  if (index >= recordCount) return false;
  uint8_t* p = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  qel::ByteRange range{p, p + length};
  uint64_t offset = record_file_format::HEADER_SIZE + index * recordSize;
  tResult r = write ? file->source->Write(offset, range) : file->source->Read(offset, range);
  return r >= 0 && range.end - range.begin == length;
}

bool cRecordFile::ReadRecord(uint64_t index, void* buffer, uint32_t length) {
  if (buffer == nullptr || length != recordSize || recordSize == 0 || file == nullptr) return false;
  if (index >= recordCount) return false;
  return ReadWhole(file, record_file_format::HEADER_SIZE + index * recordSize, buffer, length);
}

bool cRecordFile::WriteRecord(uint64_t index, const void* data, uint32_t length) {
  return Transfer(true, index, data, length);
}

void cRecordFile::Close() {
  ReleaseFile(file);
  delete this;
}

}  // namespace lgv
