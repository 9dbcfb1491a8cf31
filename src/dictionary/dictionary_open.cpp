// cObjectDictionary::Open: judging the three files, repairing headers,
// formatting new files, and making fresh files agree with the others.
//
// What must stay true:
// - A file with content that is not recognised is never written: Open reports
//   it (LGV_E_DAMAGED and the damaged mask) before it writes anything to it, so
//   the caller can set it aside whole.
// - A header is rewritten only over a file that is visibly ours: one field
//   off while the rest agrees with the other files.
// - No id and no data offset that something still names is handed out again:
//   a record file shorter than the record numbers the index names is padded
//   with zero records up to them, a data file shorter than what the records
//   point at is padded with zeros, and a new index is rebuilt from the
//   records. Zero-filled space is what a given-up block looks like anyway.
// - Padding is bounded by what the padded file's lost part can have held,
//   as the other files account for it (dictionary_scan.h): a field that asks
//   for more is damage in the file that holds the field, which is reported
//   and left unwritten, so one damaged field never makes a file gigabytes
//   long (the bytes count against the folder's limits, and intact segments
//   would be dropped for them). Padding sets the length only: the files stay
//   sparse and hold exactly what their length says.

#include <algorithm>
#include <memory>
#include <new>

#include "dictionary/data_format.h"
#include "dictionary/dictionary_scan.h"
#include "dictionary/exact_io.h"
#include "dictionary/index_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/read_blocks.h"
#include "dictionary/tree_walk.h"
#include "logvane/constants.h"
#include "storage/record_file_format.h"
#include "storage/transient_failure.h"

namespace lgv {
namespace {

constexpr uint8_t FORM_PLAIN = 'D';
constexpr uint8_t FORM_SCRAMBLED = 'O';

int BitsDiffering(uint8_t a, uint8_t b) { return __builtin_popcount(unsigned(a ^ b)); }

bool SetFileSize(cStoreFile* file, uint64_t size) {
  return file != nullptr && file->source != nullptr && file->source->SetSize(size) >= 0;
}

}  // namespace

// What Open found in the three files before it writes anything.
struct cObjectDictionary::OpenJudgement {
  Verdict index = Verdict::KEEP;
  Verdict data = Verdict::KEEP;
  uint64_t repairEnd = 0;    // the index's allocated end, for REPAIR
  cIndexScan named;          // what the index names
  cRecordScan records;       // what the records refer to in the data file
  uint64_t recordsHeld = 0;  // records the file holds, or a set-aside one held
  uint64_t dataSize = 0;
  bool scrambled = false;
  uint32_t bad = 0;  // DICT_DAMAGED_* of the files that cannot be used
};

tResult cObjectDictionary::Open(cStoreFile* indexFile, cStoreFile* dataFile, uint32_t dictionaryId,
                                cStoreFile* recordFile, const cDictionaryOpenOptions& options, uint32_t* damaged) {
  if (damaged != nullptr) *damaged = 0;
  if (indexFile == nullptr || dataFile == nullptr || recordFile == nullptr) return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  walk_.reset();  // a walk over other files
  fullNameCache_.Clear();
  flags_ &= ~DATA_FILE_SCRAMBLED;
  dictionaryId_ = dictionaryId;
  indexHeaderSize_ = index_format::HEADER_SIZE;
  // A reader keeps what it read (read_blocks.h); a writer reads through the
  // host's mapped window.
  kept_.reset(options.mayWrite ? nullptr : new (std::nothrow) cKeptReads);

  // Nothing is kept on failure: the caller owns the files again.
  auto fail = [this](tResult r) LGV_REQUIRES(lock_) {
    recordFile_.file = nullptr;
    recordFile_.recordCount = 0;
    indexFile_ = nullptr;
    dataFile_ = nullptr;
    return r;
  };

  OpenJudgement judged;
  tResult r = JudgeFiles(indexFile, dataFile, recordFile, options, &judged);
  if (Failed(r)) return fail(r);
  if (judged.bad != 0) {
    if (damaged != nullptr) *damaged = judged.bad;
    return fail(LGV_E_DAMAGED);
  }

  if (judged.scrambled) flags_ |= DATA_FILE_SCRAMBLED;
  indexFile_ = indexFile;
  dataFile_ = dataFile;
  if (options.mayWrite) {
    r = ApplyJudgement(indexFile, dataFile, recordFile, judged);
    if (Failed(r)) return fail(r);
  }

  uint64_t size = 0;
  indexFileSize_.store(FileSize(indexFile, &size) ? size : 0, std::memory_order_relaxed);
  size = 0;
  dataFileSize_.store(FileSize(dataFile, &size) ? size : 0, std::memory_order_relaxed);
  size = 0;
  recordFileSize_.store(FileSize(recordFile, &size) ? size : 0, std::memory_order_relaxed);
  return LGV_OK;
}

// Index, then records, then data, each measured just before it is read: a
// writer in another process (read by an inspection) writes a name before
// the record that points at it and a record before the slot that names it,
// so what an earlier file names is always in the later one. Writes nothing.
tResult cObjectDictionary::JudgeFiles(cStoreFile* indexFile, cStoreFile* dataFile, cStoreFile* recordFile,
                                      const cDictionaryOpenOptions& options, OpenJudgement* j) {
  uint64_t indexSize = 0, recordsSize = 0;
  if (!FileSize(indexFile, &indexSize)) return LGV_E_MEDIA_ERROR;
  tResult r = JudgeIndex(indexFile, indexSize, &j->index, &j->repairEnd, &j->named);
  if (Failed(r)) return r;

  // The records vouch for the data file and are what a new index is rebuilt
  // from. Judged without writing: a header it would repair is written only
  // once the other files agree with the records too.
  if (!FileSize(recordFile, &recordsSize)) return LGV_E_MEDIA_ERROR;
  r = recordFile_.OpenChecked(recordFile, objrec::RECORD_SIZE, false);
  if (r == LGV_E_DAMAGED) {
    j->bad |= DICT_DAMAGED_RECORDS;
  } else if (Failed(r)) {
    // A transient failure (the records are intact) keeps its own code so the
    // segment is retried, never deleted.
    return IsTransientFailure(r) ? r : LGV_E_CANNOT_OPEN;
  }
  if (!(j->bad & DICT_DAMAGED_RECORDS)) {
    r = ScanRecords(recordFile, recordFile_.recordCount, &j->records);
    if (Failed(r)) return r;
  }
  if (j->index == Verdict::DAMAGED) j->bad |= DICT_DAMAGED_INDEX;
  // Records the file holds, or that a set-aside record file held.
  j->recordsHeld = recordFile_.recordCount;
  if (recordsSize == 0) j->recordsHeld = std::max(j->recordsHeld, options.givenUpRecords);
  if (!(j->bad & (DICT_DAMAGED_INDEX | DICT_DAMAGED_RECORDS)) && j->named.maxRecord > j->recordsHeld) {
    // Record numbers are handed out in sequence and a named record gets its
    // slot right after it is written: numbers past the records held need a
    // slot each, but for the few an interruption or an anonymous object left
    // without one. A number that many slots cannot back is a damaged slot,
    // not lost records.
    cIndexScan above;
    r = ScanIndex(indexFile, j->named.end, j->recordsHeld, &above);
    if (Failed(r)) return r;
    if (j->named.maxRecord - j->recordsHeld > above.slotsAbove + RECORD_PAD_SLACK) j->bad |= DICT_DAMAGED_INDEX;
  }
  return JudgeDataAgainstRecords(dataFile, recordFile, options, j);
}

tResult cObjectDictionary::JudgeDataAgainstRecords(cStoreFile* dataFile, cStoreFile* recordFile,
                                                   const cDictionaryOpenOptions& options, OpenJudgement* j) {
  if (!FileSize(dataFile, &j->dataSize)) return LGV_E_MEDIA_ERROR;
  const bool recordsOk = !(j->bad & DICT_DAMAGED_RECORDS);
  const bool vouch = recordsOk && j->records.referring > 0 && j->records.dataEnd <= j->dataSize;
  tResult r = JudgeData(dataFile, j->dataSize, vouch, &j->data, &j->scrambled);
  if (Failed(r)) return r;
  if (j->data == Verdict::REPAIR) {
    r = FormOfDamagedMagic(dataFile, j->dataSize, recordFile, &j->scrambled);
    if (Failed(r)) return r;
  }
  if (j->data == Verdict::DAMAGED) j->bad |= DICT_DAMAGED_DATA;
  // Bytes the data file holds, or that a set-aside data file held.
  uint64_t dataHeld = std::max<uint64_t>(j->dataSize, data_format::MAGIC_SIZE);
  if (j->dataSize <= data_format::MAGIC_SIZE) dataHeld = std::max(dataHeld, options.givenUpDataEnd);
  if (recordsOk && j->records.dataEnd > dataHeld) {
    // An end past what the data file holds is believed when the blocks the
    // records name up there, and what lies between them, can reach it; else
    // a record's offset field is damaged (the records are set aside, the data
    // file is not padded for them).
    uint64_t bound = 0;
    r = DataEndBound(recordFile, recordFile_.recordCount, dataFile, dataHeld, &bound);
    if (Failed(r)) return r;
    if (j->records.dataEnd > bound) j->bad |= DICT_DAMAGED_RECORDS;
  }
  return LGV_OK;
}

// The writes of a writable open, after every file was judged usable: the
// record file's header, padding that keeps given-up ids and offsets given
// up, the data file's magic, and the index formatted and rebuilt, repaired
// or completed.
tResult cObjectDictionary::ApplyJudgement(cStoreFile* indexFile, cStoreFile* dataFile, cStoreFile* recordFile,
                                          const OpenJudgement& j) {
  tResult r = recordFile_.OpenChecked(recordFile, objrec::RECORD_SIZE, true);
  if (Failed(r)) return r == LGV_E_DAMAGED || IsTransientFailure(r) ? r : LGV_E_CANNOT_OPEN;
  // Records the index names, or that a set-aside file held, stay given up.
  uint64_t floor = std::max(j.named.maxRecord, j.recordsHeld);
  // No dictionary holds more (creation stops there).
  floor = std::min<uint64_t>(floor, objrec::MAX_RECORDS + 1);
  if (floor > recordFile_.recordCount) {
    r = PadRecords(floor);
    if (Failed(r)) return r;
  }
  uint64_t dataSize = j.dataSize;
  if (j.data != Verdict::KEEP) {
    uint8_t magic[data_format::MAGIC_SIZE];
    le::Store32(magic, j.scrambled ? data_format::MAGIC_SCRAMBLED : data_format::MAGIC_PLAIN);
    if (!WriteExact(dataFile, 0, magic, sizeof magic)) return LGV_E_WRITE_FAILED;
    dataSize = std::max<uint64_t>(dataSize, data_format::MAGIC_SIZE);
  }
  // Blocks records point at lie below every block appended from now on
  // (a data file that lost its tail or was made anew); the end was bounded
  // above.
  if (j.records.dataEnd > dataSize && !SetFileSize(dataFile, j.records.dataEnd)) return LGV_E_WRITE_FAILED;

  if (j.index == Verdict::FORMAT) {
    r = FormatIndex(indexFile);
    if (Failed(r)) return r;
    return RebuildIndex();
  }
  if (j.index == Verdict::REPAIR) {
    uint8_t header[index_format::HEADER_SIZE];
    le::Store32(header + index_format::OFFSET_MAGIC, index_format::MAGIC);
    le::Store32(header + index_format::OFFSET_HEADER_SIZE, index_format::HEADER_SIZE);
    le::Store64(header + index_format::OFFSET_ALLOCATED_END, j.repairEnd);
    if (!WriteExact(indexFile, 0, header, sizeof header)) return LGV_E_WRITE_FAILED;
    return LGV_OK;
  }
  CompleteRoot(indexFile);
  return LGV_OK;
}

// KEEP: {"ODBT", 16, end >= 1040} over a sound node area, with the end on
// the node grid and at most one node past the file's length (an end field
// that cuts links off, is off the grid or lies far past the file is
// repaired to the file's length when the whole file reads as a tree).
// FORMAT: nothing
// behind the header that a tree could lose (a new or cut-off file, or a node
// area of zeros only). REPAIR: a damaged header over a sound node area that
// names records; the end becomes the file's length, so no node is ever
// placed over one that exists. DAMAGED: anything else.
tResult cObjectDictionary::JudgeIndex(cStoreFile* indexFile, uint64_t size, Verdict* verdict, uint64_t* repairEnd,
                                      cIndexScan* named) {
  *named = {};
  if (size < index_format::HEADER_SIZE) {
    *verdict = Verdict::FORMAT;
    return LGV_OK;
  }
  uint8_t header[index_format::HEADER_SIZE];
  if (!ReadExact(indexFile, 0, header, sizeof header)) return LGV_E_MEDIA_ERROR;
  const bool headerFits = le::Load32(header + index_format::OFFSET_MAGIC) == index_format::MAGIC &&
                          le::Load32(header + index_format::OFFSET_HEADER_SIZE) == index_format::HEADER_SIZE;
  const uint64_t end = le::Load64(header + index_format::OFFSET_ALLOCATED_END);
  cIndexScan scan;
  tResult r = ScanIndex(indexFile, headerFits && end >= index_format::ROOT_END ? end : size, 0, &scan);
  if (Failed(r)) return r;
  const uint64_t sizeOnGrid = (size + index_format::NODE_GRID - 1) / index_format::NODE_GRID * index_format::NODE_GRID;
  if (headerFits && end >= index_format::ROOT_END && end <= index_format::MAX_ALLOCATED_END) {
    *named = scan;
    // An end is on the node grid and at most one node past the file's
    // length (an allocation cut off before its zeros were written).
    const bool endFits = end % index_format::NODE_GRID == 0 && end <= sizeOnGrid + index_format::ROOT_NODE_SIZE;
    if (scan.sound && endFits) {
      *verdict = Verdict::KEEP;
      return LGV_OK;
    }
    // Otherwise the end field is what is damaged when the whole file reads
    // as a tree: it is repaired to the file's length.
    if (size >= index_format::ROOT_END && size <= index_format::MAX_ALLOCATED_END) {
      if (end < size) {
        r = ScanIndex(indexFile, size, 0, &scan);
        if (Failed(r)) return r;
      }
      if (scan.sound) {
        *verdict = Verdict::REPAIR;
        *repairEnd = sizeOnGrid;
        *named = scan;
        return LGV_OK;
      }
    }
    *verdict = Verdict::DAMAGED;
    return LGV_OK;
  }
  if (scan.sound && scan.maxRecord == 0 && scan.links == 0) {
    // The area holds zeros only (also an Open cut off between header and
    // root): no tree is lost by formatting it.
    *verdict = Verdict::FORMAT;
    return LGV_OK;
  }
  if (scan.sound && size >= index_format::ROOT_END && size <= index_format::MAX_ALLOCATED_END) {
    *verdict = Verdict::REPAIR;
    *repairEnd = sizeOnGrid;
    *named = scan;
    return LGV_OK;
  }
  *verdict = Verdict::DAMAGED;
  return LGV_OK;
}

// KEEP: either magic. FORMAT: no block behind the magic (fewer than five
// bytes): the form for new files is stamped. REPAIR: a magic damaged in any
// of its bytes while the records vouch for the file (they refer into it,
// and all of it lies inside): the magic is metadata, the blocks behind it
// are what the records name; the form is then the caller's to decide
// (FormOfDamagedMagic). DAMAGED: anything else (no record vouches: nothing
// is known of the file).
tResult cObjectDictionary::JudgeData(cStoreFile* dataFile, uint64_t size, bool recordsVouch, Verdict* verdict,
                                     bool* scrambled) {
  *scrambled = false;
  uint8_t magic[data_format::MAGIC_SIZE] = {};
  if (size >= data_format::MAGIC_SIZE && !ReadExact(dataFile, 0, magic, sizeof magic)) return LGV_E_MEDIA_ERROR;
  const uint32_t value = le::Load32(magic);
  if (size >= data_format::MAGIC_SIZE && (value == data_format::MAGIC_PLAIN || value == data_format::MAGIC_SCRAMBLED)) {
    *verdict = Verdict::KEEP;
    *scrambled = value == data_format::MAGIC_SCRAMBLED;
    return LGV_OK;
  }
  *scrambled = (flags_ & NEW_DATA_FILE_SCRAMBLED) != 0;
  if (size <= data_format::MAGIC_SIZE) {
    *verdict = Verdict::FORMAT;
    return LGV_OK;
  }
  *verdict = recordsVouch ? Verdict::REPAIR : Verdict::DAMAGED;
  return LGV_OK;
}

// The form (true: "ODBO") of a data file whose magic is damaged: what its
// property values read as (ScrambledVote) when they tell; else byte 3 when
// it is one bit from a form byte ('D' and 'O' lie three bits apart, so no
// byte is near both); else the form this dictionary gives new files, which
// every data file it made has.
tResult cObjectDictionary::FormOfDamagedMagic(cStoreFile* dataFile, uint64_t dataSize, cStoreFile* recordFile,
                                              bool* scrambled) {
  int64_t vote = 0;
  tResult r = ScrambledVote(recordFile, recordFile_.recordCount, dataFile, dataSize, &vote);
  if (Failed(r)) return r;
  if (vote != 0) {
    *scrambled = vote > 0;
    return LGV_OK;
  }
  uint8_t form = 0;
  if (!ReadExact(dataFile, data_format::MAGIC_SIZE - 1, &form, 1)) return LGV_E_MEDIA_ERROR;
  if (BitsDiffering(form, FORM_PLAIN) <= 1) {
    *scrambled = false;
  } else if (BitsDiffering(form, FORM_SCRAMBLED) <= 1) {
    *scrambled = true;
  } else {
    *scrambled = (flags_ & NEW_DATA_FILE_SCRAMBLED) != 0;
  }
  return LGV_OK;
}

// The header {"ODBT", 16, 1040} and a zeroed root node at 16, in one write.
// It lies inside the file's first page, which a kill cannot cut: the file
// holds all of it or what it held before. What is being formatted holds no
// tree (zeros or nothing), so the root may take its place; a format cut off
// before it is formatted again, and a short write (a full disk) leaves a
// valid header over part of the root, which CompleteRoot completes.
tResult cObjectDictionary::FormatIndex(cStoreFile* indexFile) {
  static_assert(index_format::ROOT_END <= index_format::ATOMIC_WRITE);
  uint8_t empty[index_format::ROOT_END] = {};
  le::Store32(empty + index_format::OFFSET_MAGIC, index_format::MAGIC);
  le::Store32(empty + index_format::OFFSET_HEADER_SIZE, index_format::HEADER_SIZE);
  le::Store64(empty + index_format::OFFSET_ALLOCATED_END, index_format::ROOT_END);
  if (!WriteExact(indexFile, 0, empty, sizeof empty)) return LGV_E_WRITE_FAILED;
  indexFileSize_.store(index_format::ROOT_END, std::memory_order_relaxed);
  return LGV_OK;
}

// The root's allocation is recorded in the header before its zeros are
// written, so an Open cut off in between leaves a valid header over a file
// that ends inside the root. No slot can have been set in that state (Open
// never succeeded), so the missing part is written as the zeros it was to
// get; without them every slot past the file's end would fail to read.
// Best effort: a file that cannot be measured or written now (read-only, a
// full disk) opens as it did before and is completed by a later Open.
void cObjectDictionary::CompleteRoot(cStoreFile* indexFile) {
  uint64_t size = 0;
  if (!FileSize(indexFile, &size)) return;
  static const uint8_t zeros[index_format::ROOT_NODE_SIZE] = {};
  if (size < index_format::ROOT_END)
    (void)WriteExact(indexFile, size, zeros, static_cast<uint32_t>(index_format::ROOT_END - size));
}

// Zero records up to count, after the bytes the file holds (a cut-off last
// record keeps the bytes it has; the rest of it reads as zeros).
tResult cObjectDictionary::PadRecords(uint64_t count) {
  if (!SetFileSize(recordFile_.file, record_file_format::HEADER_SIZE + count * objrec::RECORD_SIZE))
    return LGV_E_WRITE_FAILED;
  recordFile_.recordCount = count;
  return LGV_OK;
}

// Enters every named record into a freshly formatted tree, in record order;
// of two records with one hash the first keeps the name. The records are read
// in blocks: a given-up stretch of zero records costs no tree walk.
tResult cObjectDictionary::RebuildIndex() {
  constexpr uint32_t PER_BLOCK = 2048;
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[PER_BLOCK * objrec::RECORD_SIZE]);
  if (!block) return LGV_E_OUT_OF_MEMORY;
  const uint64_t count = recordFile_.recordCount;
  for (uint64_t first = 0; first < count; first += PER_BLOCK) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(PER_BLOCK, count - first));
    if (!ReadExact(recordFile_.file, record_file_format::HEADER_SIZE + first * objrec::RECORD_SIZE, block.get(),
                   n * objrec::RECORD_SIZE))
      return LGV_E_READ_FAILED;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t number = first + i + 1;
      const ObjectRecord record = ObjectRecord::Decode(block.get() + i * objrec::RECORD_SIZE);
      if (record.nameHash == 0 || !PlausibleRecord(record, number)) continue;
      uint32_t node = 0, slot = 0;
      uint64_t existing = 0;
      tResult r = WalkToSlot(record.nameHash, &node, &slot, &existing);
      if (Failed(r)) return r;
      if (existing != 0) continue;
      r = WriteSlot(node, slot, static_cast<uint32_t>(number));
      if (Failed(r)) return r;
    }
  }
  return LGV_OK;
}

}  // namespace lgv
