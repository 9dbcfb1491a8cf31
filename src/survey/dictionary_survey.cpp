// Checks of one object dictionary: the record file's header, every record's
// parent, name and property table against the data file, the stored name
// form, the name hash recomputed from type, parent hash and name, and the
// index tree: every link on the grid and inside the allocated area, each
// node reached once, every record number it names present and filed under
// the bits of its own hash.

#include "survey/dictionary_survey.h"

#include "logvane/constants.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <utility>

#include "dictionary/data_format.h"
#include "dictionary/dictionary_scan.h"
#include "dictionary/index_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/md5_lanes.h"
#include "dictionary/name_hash.h"
#include "dictionary/object_record.h"
#include "dictionary/object_types.h"
#include "storage/record_file_format.h"
#include "storage/upper_case.h"
#include "storage/utf8.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

uint32_t U32(const std::vector<uint8_t>& b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint64_t U64(const std::vector<uint8_t>& b, uint64_t at) { return U32(b, at) | uint64_t(U32(b, at + 4)) << 32; }

std::string Hex(uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// Well-formed UTF-8 round-trips through UTF-16 unchanged.
bool IsAscii(const uint8_t* bytes, size_t n) {
  uint8_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= bytes[i];
  return any < 0x80;
}

bool WellFormedUtf8(const uint8_t* bytes, size_t n) {
  if (IsAscii(bytes, n)) return true;  // every byte a character of its own
  const char* text = reinterpret_cast<const char*>(bytes);
  std::u16string units(lgv::utf8::MeasureToUtf16(text, n), u'\0');
  units.resize(lgv::utf8::ToUtf16(text, n, units.data()));
  std::string back(lgv::utf8::MeasureFromUtf16(units.data(), units.size()), '\0');
  back.resize(lgv::utf8::FromUtf16(units.data(), units.size(), back.data()));
  return back.size() == n && std::equal(back.begin(), back.end(), text);
}

}  // namespace

std::string cDictionaryCheck::Path(const char* suffix) const { return files_.folder + "/" + files_.prefix + suffix; }

void cDictionaryCheck::Add(std::vector<Problem>* problems, const char* suffix, uint64_t offset,
                           std::string what) const {
  problems->push_back(Problem{Path(suffix), offset, std::move(what)});
}

bool cDictionaryCheck::Load(const char* suffix, std::vector<uint8_t>* out, bool* present) {
  out->clear();
  *present = false;
  Fd f = OpenRegularAt(AT_FDCWD, Path(suffix).c_str());
  if (!f) return errno == ENOENT;
  *present = true;
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return false;
  out->resize(size_t(st.st_size));
  const ssize_t n = ReadAll(f.get(), 0, out->data(), out->size());
  if (n < 0) return false;
  out->resize(size_t(n));  // a file that shrank while read is judged by what it held
  return true;
}

void cDictionaryCheck::Run(std::vector<Problem>* problems, uint64_t* bytes) {
  // A writer appends a name to the data, then its record, then the index
  // slot that names it. Read the other way round (index, records, data),
  // every slot and record read names something read after it, so a live
  // writer's newest objects are always covered.
  struct Part {
    const char* suffix;
    std::vector<uint8_t>* bytes;
  } parts[] = {{"objbt.dat", &index_}, {"objid.dat", &records_}, {"objdt.dat", &data_}};
  bool present[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (!Load(parts[i].suffix, parts[i].bytes, &present[i])) {
      Add(problems, parts[i].suffix, 0, "cannot be read");
      return;
    }
    *bytes += parts[i].bytes->size();
  }
  if (beingMade_) {
    for (int i = 0; i < 3; ++i) present[i] = true;
  }
  if (!present[0] && !present[1] && !present[2]) {
    Add(problems, "objid.dat", 0, "dictionary files missing");
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!present[i]) Add(problems, parts[i].suffix, 0, "missing");
  }
  CheckData(problems);
  CheckRecords(problems);
  CheckIndex(problems);
}

void cDictionaryCheck::CheckData(std::vector<Problem>* problems) {
  if (data_.size() < lgv::data_format::MAGIC_SIZE) {
    dataSound_ = data_.empty();  // a new file before its magic: holds no block
    if (!data_.empty()) Add(problems, "objdt.dat", 0, "cut inside its magic");
    return;
  }
  const uint32_t magic = U32(data_, 0);
  if (magic != lgv::data_format::MAGIC_PLAIN && magic != lgv::data_format::MAGIC_SCRAMBLED) {
    Add(problems, "objdt.dat", 0, "magic is " + Hex(magic) + ", not \"ODBO\" or \"ODBD\"");
    return;
  }
  dataSound_ = true;
}

bool cDictionaryCheck::CheckRecordHeader(std::vector<Problem>* problems) {
  if (records_.size() < lgv::record_file_format::HEADER_SIZE) {
    if (!records_.empty() && !beingMade_) Add(problems, "objid.dat", 0, "shorter than its 12-byte header");
    return false;
  }
  if (U32(records_, lgv::record_file_format::OFFSET_MAGIC) != lgv::record_file_format::MAGIC) {
    Add(problems, "objid.dat", lgv::record_file_format::OFFSET_MAGIC,
        "magic is " + Hex(U32(records_, 0)) + ", not \"PLDB\"");
    return false;
  }
  if (U32(records_, lgv::record_file_format::OFFSET_HEADER_SIZE) != lgv::record_file_format::HEADER_SIZE) {
    Add(problems, "objid.dat", lgv::record_file_format::OFFSET_HEADER_SIZE,
        "header size " + std::to_string(U32(records_, lgv::record_file_format::OFFSET_HEADER_SIZE)) + ", not 12");
    return false;
  }
  if (U32(records_, lgv::record_file_format::OFFSET_RECORD_SIZE) != lgv::objrec::RECORD_SIZE) {
    Add(problems, "objid.dat", lgv::record_file_format::OFFSET_RECORD_SIZE,
        "record size " + std::to_string(U32(records_, lgv::record_file_format::OFFSET_RECORD_SIZE)) + ", not 29");
    return false;
  }
  return true;
}

void cDictionaryCheck::CheckRecords(std::vector<Problem>* problems) {
  if (!CheckRecordHeader(problems)) return;
  recordsSound_ = true;
  recordCount_ = (records_.size() - lgv::record_file_format::HEADER_SIZE) / lgv::objrec::RECORD_SIZE;
  HashNamesAhead();
  static const uint8_t kZero[lgv::objrec::RECORD_SIZE] = {};
  for (uint64_t n = 1; n <= recordCount_; ++n) {
    const uint64_t at = lgv::record_file_format::HEADER_SIZE + (n - 1) * lgv::objrec::RECORD_SIZE;
    const uint8_t* raw = records_.data() + at;
    if (std::equal(raw, raw + lgv::objrec::RECORD_SIZE, kZero)) continue;  // padding: an id never handed out
    const RecordAt record{lgv::ObjectRecord::Decode(raw), n, at};
    CheckParent(record, problems);
    const bool nameReadable = CheckName(record, problems);
    if (record.r.propertyCount != 0) CheckPropertyTable(record, problems);
    const lgv::ObjectRecord& r = record.r;
    if (nameReadable && r.nameHash != 0 && (r.parentId == 0 || (IdLow(r.parentId) != 0 && IdLow(r.parentId) < n))) {
      CheckNameHash(record, problems);
    }
  }
}

std::string cDictionaryCheck::Which(const RecordAt& record) { return "record " + std::to_string(record.n) + ": "; }

void cDictionaryCheck::CheckParent(const RecordAt& record, std::vector<Problem>* problems) const {
  const lgv::ObjectRecord& r = record.r;
  if (r.parentId == 0) return;
  const uint32_t parent = IdLow(r.parentId);
  if (parent == 0 || parent >= record.n) {
    Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_PARENT_ID,
        Which(record) + "parent " + Hex(r.parentId) + " is not an earlier record");
  } else if (IdHigh(r.parentId) != files_.dictionaryId) {
    Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_PARENT_ID,
        Which(record) + "parent " + Hex(r.parentId) + " belongs to another dictionary");
  }
}

bool cDictionaryCheck::CheckName(const RecordAt& record, std::vector<Problem>* problems) const {
  const lgv::ObjectRecord& r = record.r;
  if (r.nameLength == 0) {
    if (r.nameHash != 0) {
      Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_NAME_HASH,
          Which(record) + "has a name hash but no name");
    }
    return false;
  }
  const uint64_t dataEnd = data_.size();
  if (r.nameOffset < lgv::data_format::MAGIC_SIZE) {
    Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_NAME_OFFSET,
        Which(record) + "name lies over the data magic");
    return false;
  }
  if (uint64_t(r.nameOffset) + r.nameLength > dataEnd) {
    Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_NAME_OFFSET,
        Which(record) + "name [" + std::to_string(r.nameOffset) + ", +" + std::to_string(r.nameLength) +
            ") runs past the data end " + std::to_string(dataEnd));
    return false;
  }
  if (!dataSound_) return false;
  if ((r.nameFlags & lgv::objrec::NAME_FLAG_UTF8) != 0 && !WellFormedUtf8(data_.data() + r.nameOffset, r.nameLength)) {
    Add(problems, "objdt.dat", r.nameOffset, Which(record) + "name is marked UTF-8 but is not well-formed UTF-8");
    return false;
  }
  return true;
}

void cDictionaryCheck::CheckPropertyTable(const RecordAt& record, std::vector<Problem>* problems) const {
  const lgv::ObjectRecord& r = record.r;
  const uint64_t dataEnd = data_.size();
  const uint64_t end = uint64_t(r.propertyTableOffset) + uint64_t(r.propertyCount) * lgv::objrec::PROPERTY_ENTRY_SIZE;
  if (r.propertyTableOffset < lgv::data_format::MAGIC_SIZE) {
    Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_PROPERTY_TABLE,
        Which(record) + "property table lies over the data magic");
    return;
  }
  if (end > dataEnd) {
    Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_PROPERTY_TABLE,
        Which(record) + "property table of " + std::to_string(r.propertyCount) + " entries runs past the data end " +
            std::to_string(dataEnd));
    return;
  }
  if (!dataSound_) return;
  std::set<uint32_t> keys;
  for (uint32_t i = 0; i < r.propertyCount; ++i) {
    const uint64_t e = r.propertyTableOffset + uint64_t(i) * lgv::objrec::PROPERTY_ENTRY_SIZE;
    const lgv::PropertyEntry p = lgv::PropertyEntry::Decode(data_.data() + e);
    const uint32_t length = lgv::ValueLength(p.valueSize);
    if (p.key == 0 && p.valueOffset == 0 && p.valueSize == 0) continue;  // lost to padding: reads as zeros
    if (!keys.insert(p.key).second) {
      Add(problems, "objdt.dat", e, Which(record) + "property key " + Hex(p.key) + " appears twice");
    }
    if (length == 0) continue;
    if (p.valueOffset < lgv::data_format::MAGIC_SIZE) {
      Add(problems, "objdt.dat", e + lgv::objrec::OFFSET_VALUE_OFFSET,
          Which(record) + "property " + Hex(p.key) + " value lies over the data magic");
    } else if (uint64_t(p.valueOffset) + length > dataEnd) {
      Add(problems, "objdt.dat", e + lgv::objrec::OFFSET_VALUE_OFFSET,
          Which(record) + "property " + Hex(p.key) + " value of " + std::to_string(length) +
              " bytes runs past the data end " + std::to_string(dataEnd));
    }
  }
}

void cDictionaryCheck::HashedName(const lgv::ObjectRecord& r, bool fold, std::vector<uint8_t>* out) {
  // The hash is over the name as UTF-16 units, with every unit upper-cased
  // by the engine's own table first when the name folds case.
  const uint8_t* stored = data_.data() + r.nameOffset;
  std::vector<uint8_t>& bytes = *out;
  if ((r.nameFlags & lgv::objrec::NAME_FLAG_UTF8) != 0 && IsAscii(stored, r.nameLength)) {
    // Each byte is its unit.
    bytes.resize(size_t(r.nameLength) * 2);
    for (size_t i = 0; i < r.nameLength; ++i) {
      bytes[2 * i] = stored[i];
      bytes[2 * i + 1] = 0;
    }
  } else if ((r.nameFlags & lgv::objrec::NAME_FLAG_UTF8) != 0) {
    const char* text = reinterpret_cast<const char*>(stored);
    std::u16string& units = nameUnits_;
    units.resize(lgv::utf8::MeasureToUtf16(text, r.nameLength));
    units.resize(lgv::utf8::ToUtf16(text, r.nameLength, units.data()));
    bytes.resize(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
      bytes[2 * i] = uint8_t(units[i]);
      bytes[2 * i + 1] = uint8_t(units[i] >> 8);
    }
  } else {
    bytes.assign(stored, stored + r.nameLength);
  }
  if (!fold) return;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = lgv::UpperCaseUnit(char16_t(bytes[i] | bytes[i + 1] << 8));
    bytes[i] = uint8_t(u);
    bytes[i + 1] = uint8_t(u >> 8);
  }
}

uint64_t cDictionaryCheck::ParentHash(const lgv::ObjectRecord& r) const {
  if (r.parentId == 0) return 0;
  return U64(records_,
             lgv::record_file_format::HEADER_SIZE + (IdLow(r.parentId) - 1) * uint64_t(lgv::objrec::RECORD_SIZE));
}

bool cDictionaryCheck::HashChecked(const lgv::ObjectRecord& r, uint64_t n) const {
  return r.nameHash != 0 && r.nameLength != 0 && r.nameOffset >= lgv::data_format::MAGIC_SIZE &&
         uint64_t(r.nameOffset) + r.nameLength <= data_.size() &&
         (r.parentId == 0 || (IdLow(r.parentId) != 0 && IdLow(r.parentId) < n));
}

void cDictionaryCheck::HashNamesAhead() {
  // A hash is a chain of dependent steps: the names are hashed MD5_LANES at
  // a time, side by side, in the form the type folds by default, before
  // the records are checked one by one. A record whose hash is that one
  // needs no hash of its own in CheckNameHash.
  firstFormMatches_.assign(size_t(recordCount_) + 1, false);
  if (!dataSound_) return;
  lgv::cNameToHash batch[lgv::MD5_LANES];
  uint64_t numbers[lgv::MD5_LANES];
  uint64_t wanted[lgv::MD5_LANES];
  uint32_t used = 0;
  auto flush = [&] {
    uint64_t hashes[lgv::MD5_LANES];
    lgv::ComputeNameHashes(batch, used, hashes);
    for (uint32_t i = 0; i < used; ++i) {
      if (hashes[i] == wanted[i]) firstFormMatches_[size_t(numbers[i])] = true;
    }
    used = 0;
  };
  laneBytes_.resize(lgv::MD5_LANES);
  for (uint64_t n = 1; n <= recordCount_; ++n) {
    const uint8_t* raw = records_.data() + lgv::record_file_format::HEADER_SIZE + (n - 1) * lgv::objrec::RECORD_SIZE;
    const lgv::ObjectRecord r = lgv::ObjectRecord::Decode(raw);
    if (!HashChecked(r, n)) continue;
    const bool foldsFirst = (lgv::objtype::EffectiveFlags(r.type, 0) & lgv::objtype::FOLD_CASE) != 0;
    std::vector<uint8_t>& bytes = laneBytes_[used];
    HashedName(r, foldsFirst, &bytes);
    batch[used] = lgv::cNameToHash{r.type, ParentHash(r), bytes.data(), uint32_t(bytes.size())};
    numbers[used] = n;
    wanted[used] = r.nameHash;
    if (++used == lgv::MD5_LANES) flush();
  }
  flush();
}

void cDictionaryCheck::CheckNameHash(const RecordAt& record, std::vector<Problem>* problems) {
  // The hash of type, the parent's own hash and the name. The form the type
  // folds by default is tried first (HashNamesAhead has, for most), the
  // other only when it does not match (flags given at creation may differ):
  // one hash per record as a rule.
  if (record.n < firstFormMatches_.size() && firstFormMatches_[size_t(record.n)]) return;
  const lgv::ObjectRecord& r = record.r;
  const uint64_t parentHash = ParentHash(r);
  auto hash = [&](bool fold) {
    HashedName(r, fold, &nameBytes_);
    return lgv::ComputeNameHash(nullptr, r.type, parentHash, 0, nameBytes_.data(), uint32_t(nameBytes_.size()));
  };
  const bool foldsFirst = (lgv::objtype::EffectiveFlags(r.type, 0) & lgv::objtype::FOLD_CASE) != 0;
  const uint64_t first = hash(foldsFirst);
  if (r.nameHash == first) return;
  const uint64_t second = hash(!foldsFirst);
  if (r.nameHash == second) return;
  Add(problems, "objid.dat", record.at + lgv::objrec::OFFSET_NAME_HASH,
      Which(record) + "name hash " + Hex(r.nameHash) + " is not the hash of its type, parent and name (" +
          Hex(foldsFirst ? second : first) + ")");
}

bool cDictionaryCheck::CheckIndexHeader(std::vector<Problem>* problems, uint64_t* end) {
  if (index_.empty()) return false;
  if (index_.size() < lgv::index_format::HEADER_SIZE) {
    if (beingMade_) return false;  // its header not yet written
    Add(problems, "objbt.dat", 0, "shorter than its 16-byte header");
    return false;
  }
  if (U32(index_, lgv::index_format::OFFSET_MAGIC) != lgv::index_format::MAGIC) {
    Add(problems, "objbt.dat", 0, "magic is " + Hex(U32(index_, 0)) + ", not \"ODBT\"");
    return false;
  }
  if (U32(index_, lgv::index_format::OFFSET_HEADER_SIZE) != lgv::index_format::HEADER_SIZE) {
    Add(problems, "objbt.dat", lgv::index_format::OFFSET_HEADER_SIZE,
        "header size " + std::to_string(U32(index_, lgv::index_format::OFFSET_HEADER_SIZE)) + ", not 16");
    return false;
  }
  *end = U64(index_, lgv::index_format::OFFSET_ALLOCATED_END);
  const uint64_t size = index_.size();
  if (*end < lgv::index_format::ROOT_END || *end > lgv::index_format::MAX_ALLOCATED_END ||
      *end % lgv::index_format::NODE_GRID != 0 || *end > size + lgv::index_format::ROOT_NODE_SIZE) {
    Add(problems, "objbt.dat", lgv::index_format::OFFSET_ALLOCATED_END,
        "allocated end " + std::to_string(*end) + " does not fit a file of " + std::to_string(size) + " bytes");
    return false;
  }
  return true;
}

void cDictionaryCheck::CheckFiled(FiledSlots* batch, std::vector<Problem>* problems) const {
  // The records lie in hash order anywhere in objid.dat: each one's hash is
  // asked of the memory kAhead slots before it is looked at, so the waits
  // overlap instead of following one another.
  constexpr size_t kAhead = 16;
  auto hashAt = [&](uint32_t v) {
    return records_.data() + lgv::record_file_format::HEADER_SIZE + (uint64_t(v) - 1) * lgv::objrec::RECORD_SIZE;
  };
  const std::vector<Filed>& slots = batch->slots;
  for (size_t i = 0; i < kAhead && i < slots.size(); ++i) __builtin_prefetch(hashAt(slots[i].v));
  size_t next = 0;  // the walk's own problems keep their place among these
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i + kAhead < slots.size()) __builtin_prefetch(hashAt(slots[i + kAhead].v));
    while (next < batch->found.size() && batch->found[next].first <= i) {
      problems->push_back(std::move(batch->found[next++].second));
    }
    const Filed& f = slots[i];
    const uint64_t hash = lgv::le::Load64(hashAt(f.v));
    const uint64_t mask = f.bits >= 64 ? ~0ull : (1ull << f.bits) - 1;
    if ((hash & mask) != f.prefix) {
      Add(problems, "objbt.dat", f.at,
          "record " + std::to_string(f.v) + " with hash " + Hex(hash) + " is filed under other hash bits");
    }
  }
  while (next < batch->found.size()) problems->push_back(std::move(batch->found[next++].second));
  batch->slots.clear();
  batch->found.clear();
}

void cDictionaryCheck::CheckIndex(std::vector<Problem>* problems) {
  uint64_t end = 0;
  if (!CheckIndexHeader(problems, &end)) return;
  const uint64_t size = index_.size();
  // Nodes wholly past the file read as zeros (an allocation cut short).
  auto slot = [&](uint64_t at) -> uint32_t { return at + 4 <= size ? U32(index_, at) : 0; };
  struct Node {
    uint64_t offset;
    uint32_t level;
    uint64_t prefix;  // hash bits chosen on the way here
  };
  std::vector<Node> stack{{lgv::index_format::ROOT_OFFSET, 0, 0}};
  // Nodes reached, one bit per place on the node grid (links are checked to
  // lie on it and below the end before they are marked).
  std::vector<bool> seen(size_t(end / lgv::index_format::NODE_GRID) + 1, false);
  seen[lgv::index_format::ROOT_OFFSET / lgv::index_format::NODE_GRID] = true;
  // Record slots are checked a batch at a time (CheckFiled); what the walk
  // finds itself waits with them, to be told in the walk's order.
  FiledSlots batch;
  auto add = [&](uint64_t at, std::string what) {
    batch.found.emplace_back(batch.slots.size(), Problem{Path("objbt.dat"), at, std::move(what)});
  };
  while (!stack.empty()) {
    const Node node = stack.back();
    stack.pop_back();
    const uint32_t slots = lgv::index_format::SlotsAtLevel(node.level);
    const uint32_t shift = lgv::index_format::BitsBeforeLevel(node.level);
    for (uint32_t s = 0; s < slots; ++s) {
      const uint64_t at = node.offset + uint64_t(s) * lgv::index_format::SLOT_SIZE;
      const uint32_t v = slot(at);
      if (v == 0) continue;
      const uint64_t prefix = node.prefix | (uint64_t(s) << shift);
      const uint32_t bits = shift + lgv::index_format::BitsAtLevel(node.level);
      if ((v & lgv::index_format::CHILD_BIT) != 0) {
        const uint64_t child = v & ~lgv::index_format::CHILD_BIT;
        const uint32_t level = node.level + 1;
        const uint64_t childSize = uint64_t(lgv::index_format::SlotsAtLevel(level)) * lgv::index_format::SLOT_SIZE;
        if (child < lgv::index_format::ROOT_END || child % lgv::index_format::NODE_GRID != 0 ||
            child + childSize > end) {
          add(at,
              "link to " + std::to_string(child) + " lies outside the node area [1040, " + std::to_string(end) + ")");
        } else if (child + childSize > size) {
          // A split zeroes and fills its node before the link is written:
          // a linked node past the end was cut off, with the records it held.
          add(at, "linked node at " + std::to_string(child) + " is cut off by the file's end " + std::to_string(size));
        } else if (level >= lgv::index_format::MAX_LEVELS) {
          add(at, "tree deeper than 64 levels");
        } else if (seen[child / lgv::index_format::NODE_GRID]) {
          add(at, "link to node " + std::to_string(child) + " reached twice");
        } else {
          seen[child / lgv::index_format::NODE_GRID] = true;
          stack.push_back(Node{child, level, prefix});
          // Nodes lie in the order they were made, not in the walk's: the
          // node is asked of the memory now, read when the walk gets there.
          __builtin_prefetch(index_.data() + child);
          __builtin_prefetch(index_.data() + child + childSize - 1);
        }
        continue;
      }
      if (!recordsSound_) continue;
      if (v > recordCount_) {
        add(at, "names record " + std::to_string(v) + ", the record file holds " + std::to_string(recordCount_));
        continue;
      }
      batch.slots.push_back(Filed{at, prefix, v, bits});
      if (batch.slots.size() == kFiledBatch) CheckFiled(&batch, problems);
    }
  }
  CheckFiled(&batch, problems);
}

}  // namespace logvane::survey
