// Writing the in-memory header of a database to segments.dat.

#include "events/segments_header.h"

namespace lgv {

bool WriteSegmentsHeader(cEventDatabase* db) {
  if (db->segmentsFile == nullptr) return false;
  uint8_t bytes[segments_format::SIZE];
  segments_format::Encode(db->header, bytes);
  qel::ByteRange range{bytes, bytes + sizeof bytes};
  return db->segmentsFile->source->Write(0, range) == 0 &&
         range.end - range.begin == static_cast<ptrdiff_t>(sizeof bytes);
}

}  // namespace lgv
