// Reading and checking one object dictionary's three files for inspection
// (include/logvane/survey.h). Read-only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dictionary/object_record.h"
#include "logvane/survey.h"

namespace logvane::survey {

// Whole-file reads of one dictionary, and the checks verify runs over them.
class cDictionaryCheck {
 public:
  // beingMade: the newest segment of its database while it holds no
  // event. Rotation creates its files one after the other and a kill may
  // stop it between them (the engine completes them on first use), so
  // files missing or still empty there are no damage.
  explicit cDictionaryCheck(DictionaryFiles files, bool beingMade = false)
      : files_(std::move(files)), beingMade_(beingMade) {}

  // Checks the index, records and data against their formats and each
  // other; problems are appended to *problems. *bytes counts what was read.
  void Run(std::vector<Problem>* problems, uint64_t* bytes);
  // Records of the record file Run found behind a sound header.
  uint64_t RecordCount() const { return recordCount_; }

 private:
  std::string Path(const char* suffix) const;
  bool Load(const char* suffix, std::vector<uint8_t>* out, bool* present);
  // A record and where it lies: number n (1-based) at byte `at` of objid.dat.
  struct RecordAt {
    lgv::ObjectRecord r;
    uint64_t n;
    uint64_t at;
  };
  // CheckRecords' steps: the header (false when the records cannot be
  // read), then per record its parent, its name (true when it can be read
  // for its hash), its property table and its name hash.
  void CheckRecords(std::vector<Problem>* problems);
  bool CheckRecordHeader(std::vector<Problem>* problems);
  void CheckParent(const RecordAt& record, std::vector<Problem>* problems) const;
  bool CheckName(const RecordAt& record, std::vector<Problem>* problems) const;
  void CheckPropertyTable(const RecordAt& record, std::vector<Problem>* problems) const;
  void CheckNameHash(const RecordAt& record, std::vector<Problem>* problems);
  // The name's bytes as the hash takes them (UTF-16LE, folded when fold).
  void HashedName(const lgv::ObjectRecord& r, bool fold, std::vector<uint8_t>* out);
  uint64_t ParentHash(const lgv::ObjectRecord& r) const;
  // Whether record n's name hash is checked: a name inside the data and a
  // parent of an earlier record (CheckRecords' condition on the record's
  // own fields; the name must also read as well-formed).
  bool HashChecked(const lgv::ObjectRecord& r, uint64_t n) const;
  void HashNamesAhead();
  // "record N: ", the start of a record's problems.
  static std::string Which(const RecordAt& record);
  // CheckIndex's steps: the header (false when the tree cannot be walked;
  // *end the allocated end), the walk, and the check of record slots
  // against their records' hashes, a batch at a time.
  void CheckIndex(std::vector<Problem>* problems);
  bool CheckIndexHeader(std::vector<Problem>* problems, uint64_t* end);
  // A record slot: its place, the hash bits the path to it chose, the
  // record it names.
  struct Filed {
    uint64_t at;
    uint64_t prefix;
    uint32_t v;
    uint32_t bits;
  };
  struct FiledSlots {
    std::vector<Filed> slots;
    // The walk's own problems, each after the number of slots gathered
    // before it.
    std::vector<std::pair<size_t, Problem>> found;
  };
  static constexpr size_t kFiledBatch = 4096;
  void CheckFiled(FiledSlots* batch, std::vector<Problem>* problems) const;
  void CheckData(std::vector<Problem>* problems);
  void Add(std::vector<Problem>* problems, const char* suffix, uint64_t offset, std::string what) const;

  DictionaryFiles files_;
  std::vector<uint8_t> index_;
  std::vector<uint8_t> records_;
  std::vector<uint8_t> data_;
  uint64_t recordCount_ = 0;  // whole records after a sound header, else 0
  bool recordsSound_ = false;
  bool dataSound_ = false;
  bool beingMade_ = false;
  // Per record number: its hash is that of its name in the form its type
  // folds by default (HashNamesAhead).
  std::vector<bool> firstFormMatches_;
  std::vector<std::vector<uint8_t>> laneBytes_;
  // CheckNameHash's buffers, kept from record to record.
  std::u16string nameUnits_;
  std::vector<uint8_t> nameBytes_;
};

}  // namespace logvane::survey
