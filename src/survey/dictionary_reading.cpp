// Reading the objects of one dictionary as stored, for inspection
// (include/logvane/survey.h): record by record from objid.dat, names from
// objdt.dat. Read-only; a record being appended by a live writer is either
// whole or not counted.

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dictionary/data_format.h"
#include "dictionary/object_record.h"
#include "dictionary/object_types.h"
#include "events/segments_format.h"
#include "logvane/survey.h"
#include "storage/record_file.h"
#include "storage/record_file_format.h"
#include "storage/utf8.h"
#include "survey/object_link.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

using lgv::segments_format::GetU32;

// The record and data files of one dictionary, open for reading objects.
class cDictionaryReader {
 public:
  tResult Open(const DictionaryFiles& dict) {
    dict_ = dict;
    const std::string base = dict.folder + "/" + dict.prefix;
    records_ = OpenRegularAt(AT_FDCWD, (base + "objid.dat").c_str());
    if (!records_) return errno == ENOENT ? LGV_E_NOT_FOUND : LGV_E_READ_FAILED;
    data_ = OpenRegularAt(AT_FDCWD, (base + "objdt.dat").c_str());
    if (data_) {
      uint8_t magic[lgv::data_format::MAGIC_SIZE];
      scrambled_ = ReadAll(data_.get(), 0, magic, sizeof magic) == ssize_t(sizeof magic) &&
                   GetU32(magic) == lgv::data_format::MAGIC_SCRAMBLED;
    }
    uint8_t h[lgv::record_file_format::HEADER_SIZE];
    if (ReadAll(records_.get(), 0, h, sizeof h) != ssize_t(sizeof h)) return LGV_E_DAMAGED;
    struct stat st {};
    if (::fstat(records_.get(), &st) != 0) return LGV_E_READ_FAILED;
    // Read as the engine opens it: a damaged header over whole records is
    // one it repairs, and the records are where they always were.
    if (!S_ISREG(st.st_mode) || lgv::cRecordFile::Judge(h, uint64_t(st.st_size), lgv::objrec::RECORD_SIZE) ==
                                    lgv::cRecordFile::HeaderVerdict::kDamaged)
      return LGV_E_DAMAGED;
    count_ = (uint64_t(st.st_size) - lgv::record_file_format::HEADER_SIZE) / lgv::objrec::RECORD_SIZE;
    return LGV_OK;
  }
  uint64_t count() const { return count_; }

  // For a walk over every record: both files read whole, in large reads,
  // when they are small enough to hold (else record by record as below).
  void LoadWhole() {
    constexpr uint64_t kMaxWholeBytes = 64ull << 20;
    const uint64_t recordBytes = count_ * lgv::objrec::RECORD_SIZE;
    struct stat st {};
    if (!data_ || ::fstat(data_.get(), &st) != 0) return;
    if (recordBytes > kMaxWholeBytes || uint64_t(st.st_size) > kMaxWholeBytes) return;
    std::vector<uint8_t> records(recordBytes), data(size_t(st.st_size));
    if (ReadAll(records_.get(), lgv::record_file_format::HEADER_SIZE, records.data(), records.size()) !=
        ssize_t(records.size())) {
      return;
    }
    const ssize_t got = ReadAll(data_.get(), 0, data.data(), data.size());
    if (got < 0) return;
    data.resize(size_t(got));
    wholeRecords_ = std::move(records);
    wholeData_ = std::move(data);
    whole_ = true;
  }

  tResult Read(uint64_t n, ObjectEntry* out) {
    uint8_t raw[lgv::objrec::RECORD_SIZE];
    const uint64_t at = (n - 1) * lgv::objrec::RECORD_SIZE;
    if (whole_ && at + sizeof raw <= wholeRecords_.size()) {
      std::memcpy(raw, wholeRecords_.data() + at, sizeof raw);
    } else if (ReadAll(records_.get(), lgv::record_file_format::HEADER_SIZE + at, raw, sizeof raw) !=
               ssize_t(sizeof raw)) {
      return LGV_E_READ_FAILED;
    }
    const lgv::ObjectRecord r = lgv::ObjectRecord::Decode(raw);
    ObjectEntry e;
    e.id = n | uint64_t(dict_.dictionaryId) << 32;
    e.type = r.type;
    e.parent = r.parentId;
    e.nameHash = r.nameHash;
    e.nameFlags = r.nameFlags;
    e.utf8 = (r.nameFlags & lgv::objrec::NAME_FLAG_UTF8) != 0;
    e.nameBytes = r.nameLength;
    e.propertyCount = r.propertyCount;
    if ((r.type == lgv::objtype::REGISTRY_KEY || r.type == lgv::objtype::VOLUME_ROOT) && data_) {
      e.link = ReadLinkProperty(r.propertyCount, r.propertyTableOffset, scrambled_,
                                [this](uint64_t at, uint8_t* bytes, size_t n) { return ReadData(at, bytes, n); });
    }
    if (r.nameLength != 0 && data_ && r.nameOffset >= lgv::data_format::MAGIC_SIZE) {
      name_.resize(r.nameLength);
      // A name the data file does not hold (cut off, damaged offset) reads as none.
      if (ReadData(r.nameOffset, name_.data(), name_.size())) {
        if (e.utf8) {
          const char* text = reinterpret_cast<const char*>(name_.data());
          e.name.resize(lgv::utf8::MeasureToUtf16(text, name_.size()));
          e.name.resize(lgv::utf8::ToUtf16(text, name_.size(), e.name.data()));
        } else {
          for (size_t i = 0; i + 1 < name_.size(); i += 2) e.name.push_back(char16_t(name_[i] | name_[i + 1] << 8));
        }
      }
    }
    *out = std::move(e);
    return LGV_OK;
  }

 private:
  // n bytes of the data file at offset: false when it does not hold them.
  bool ReadData(uint64_t offset, uint8_t* out, size_t n) const {
    if (whole_) {
      if (offset + n > wholeData_.size()) return false;
      std::memcpy(out, wholeData_.data() + offset, n);
      return true;
    }
    return ReadAll(data_.get(), offset, out, n) == ssize_t(n);
  }

  DictionaryFiles dict_;
  Fd records_;
  Fd data_;
  uint64_t count_ = 0;
  std::vector<uint8_t> name_;
  bool whole_ = false;
  bool scrambled_ = false;  // property values of the "ODBO" form
  std::vector<uint8_t> wholeRecords_;
  std::vector<uint8_t> wholeData_;
};

}  // namespace

DictionaryFiles GlobalDictionary(const std::string& reportFolder) { return DictionaryFiles{reportFolder, "g_", 0}; }

DictionaryFiles SegmentDictionary(const DatabaseEntry& db, uint32_t segmentId) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%08X_", segmentId);
  return DictionaryFiles{db.path, prefix, segmentId};
}

std::string RecordFilePath(const DictionaryFiles& dict) { return dict.folder + "/" + dict.prefix + "objid.dat"; }

tResult WalkDictionary(const DictionaryFiles& dict, const std::function<bool(const ObjectEntry&)>& visit) {
  cDictionaryReader reader;
  if (tResult r = reader.Open(dict); Failed(r)) return r;
  reader.LoadWhole();
  for (uint64_t n = 1; n <= reader.count(); ++n) {
    ObjectEntry e;
    if (tResult r = reader.Read(n, &e); Failed(r)) return r;
    if (!visit(e)) break;
  }
  return LGV_OK;
}

tResult ReadObject(const DictionaryFiles& dict, uint32_t number, ObjectEntry* out) {
  cDictionaryReader reader;
  if (tResult r = reader.Open(dict); Failed(r)) return r;
  if (number == 0 || number > reader.count()) return LGV_E_OBJECT_NOT_FOUND;
  return reader.Read(number, out);
}

}  // namespace logvane::survey
