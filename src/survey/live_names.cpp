// Names of objects read from the dictionary files as they are on disk now
// (include/logvane/live_names.h).
//
// Read order, which a writer's crash safety makes sound: the writer appends
// a name to the data file, then the record that points to it, then the
// index slot. A record read whole therefore has its name on disk; the slot
// is never needed to go from an id to its name. The parent chain lies in
// the same dictionary and was written before the child.

#include "logvane/live_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "dictionary/data_format.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_record.h"
#include "dictionary/object_types.h"
#include "dictionary/scramble.h"
#include "logvane/constants.h"
#include "logvane/text_conversion.h"
#include "storage/record_file_format.h"
#include "storage/utf8.h"
#include "survey/full_name.h"
#include "survey/object_link.h"
#include "survey/survey_files.h"

namespace logvane::survey {
namespace {

// More open dictionaries than this (besides the pinned one and the global
// one) are closed, least useful first: a reader holds few descriptors.
constexpr size_t kOpenDictionaries = 8;
// The cache of full names is dropped whole past this many.
constexpr size_t kCachedNames = 1u << 20;
}  // namespace

struct LiveNames::Object {
  uint64_t parent = 0;  // as stored: dictionary id << 32 | number
  uint8_t type = 0;
  uint8_t propertyCount = 0;
  uint32_t propertyTable = 0;
  std::u16string name;  // its own component
};

struct LiveNames::Dictionary {
  uint32_t id = 0;
  std::string records;  // path of objid.dat
  std::string data;     // path of objdt.dat
  Fd recordFile;
  Fd dataFile;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t count = 0;  // whole records as last measured
  bool scrambled = false;
  uint64_t uses = 0;
  std::unordered_map<uint32_t, Object> objects;
};

LiveNames::LiveNames(std::string reportFolder, std::string databaseFolder, int fixedIndex)
    : reportFolder_(std::move(reportFolder)), databaseFolder_(std::move(databaseFolder)), fixedIndex_(fixedIndex) {}

LiveNames::~LiveNames() = default;

uint64_t LiveNames::missCount() const {
  uint64_t n = 0;
  for (const auto& [reason, count] : misses_) n += count;
  return n;
}

void LiveNames::Miss(uint64_t id, const std::string& reason) {
  if (++misses_[reason] == 1 && onFirstMiss_) onFirstMiss_(id, reason);
}

// A dictionary file other than the one its names were read from (a
// segment a purge made again under its id): the full names cached for its
// ids are of the old file and go.
void LiveNames::ForgetNamesOfAnother(uint32_t dictionaryId, uint64_t device, uint64_t inode) {
  auto [it, fresh] = identities_.emplace(dictionaryId, std::make_pair(device, inode));
  if (fresh || it->second == std::make_pair(device, inode)) return;
  it->second = {device, inode};
  DropNamesOf(dictionaryId);
}

void LiveNames::DropNamesOf(uint32_t dictionaryId) {
  for (auto n = names_.begin(); n != names_.end();) {
    n = IdLocalHigh(uint32_t(n->first >> 32)) == dictionaryId ? names_.erase(n) : std::next(n);
  }
}

// Opens (again) the files of d: the record file first, then the data file.
bool LiveNames::Reopen(Dictionary* d, std::string* reason) {
  (void)d->recordFile.Close();
  (void)d->dataFile.Close();
  d->objects.clear();
  d->count = 0;
  d->recordFile = OpenRegularAt(AT_FDCWD, d->records.c_str());
  if (!d->recordFile) {
    *reason = errno == ENOENT ? "its dictionary is gone (the segment was dropped or purged)"
                              : "its dictionary cannot be opened";
    return false;
  }
  struct stat st {};
  if (::fstat(d->recordFile.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *reason = "its dictionary's record file is no regular file";
    (void)d->recordFile.Close();
    return false;
  }
  d->device = st.st_dev;
  d->inode = st.st_ino;
  ForgetNamesOfAnother(d->id, st.st_dev, st.st_ino);
  uint8_t h[lgv::record_file_format::HEADER_SIZE];
  if (ReadAll(d->recordFile.get(), 0, h, sizeof h) != ssize_t(sizeof h) ||
      lgv::le::Load32(h) != lgv::record_file_format::MAGIC ||
      lgv::le::Load32(h + lgv::record_file_format::OFFSET_HEADER_SIZE) != lgv::record_file_format::HEADER_SIZE ||
      lgv::le::Load32(h + lgv::record_file_format::OFFSET_RECORD_SIZE) != lgv::objrec::RECORD_SIZE) {
    *reason = "its dictionary's record file has no object record header";
    (void)d->recordFile.Close();
    return false;
  }
  d->count = (uint64_t(st.st_size) - lgv::record_file_format::HEADER_SIZE) / lgv::objrec::RECORD_SIZE;
  d->dataFile = OpenRegularAt(AT_FDCWD, d->data.c_str());
  if (d->dataFile) {
    uint8_t magic[lgv::data_format::MAGIC_SIZE];
    d->scrambled = ReadAll(d->dataFile.get(), 0, magic, sizeof magic) == ssize_t(sizeof magic) &&
                   lgv::le::Load32(magic) == lgv::data_format::MAGIC_SCRAMBLED;
  }
  return true;
}

LiveNames::Dictionary* LiveNames::DictionaryOf(uint32_t dictionaryId, std::string* reason) {
  auto it = dictionaries_.find(dictionaryId);
  if (it != dictionaries_.end() && it->second->recordFile) {
    ++it->second->uses;
    return it->second.get();
  }
  if (it == dictionaries_.end()) {
    if (dictionaries_.size() >= kOpenDictionaries + 2) {
      // Let go of the least used one that is neither pinned nor global.
      auto victim = dictionaries_.end();
      for (auto k = dictionaries_.begin(); k != dictionaries_.end(); ++k) {
        if (k->first == 0 || k->first == pinned_) continue;
        if (victim == dictionaries_.end() || k->second->uses < victim->second->uses) victim = k;
      }
      if (victim != dictionaries_.end()) dictionaries_.erase(victim);
    }
    auto d = std::make_unique<Dictionary>();
    d->id = dictionaryId;
    char prefix[16];
    if (dictionaryId == 0) {
      d->records = reportFolder_ + "/g_objid.dat";
      d->data = reportFolder_ + "/g_objdt.dat";
    } else {
      std::snprintf(prefix, sizeof prefix, "/%08X_", dictionaryId);
      d->records = databaseFolder_ + prefix + "objid.dat";
      d->data = databaseFolder_ + prefix + "objdt.dat";
    }
    it = dictionaries_.emplace(dictionaryId, std::move(d)).first;
  }
  if (!Reopen(it->second.get(), reason)) return nullptr;
  ++it->second->uses;
  return it->second.get();
}

void LiveNames::Pin(uint32_t segmentId, uint64_t created) {
  pinned_ = segmentId;
  if (created != 0) {
    // A segment made again under its id (a purge) has another creation
    // time, even where its files got the old ones' inode numbers back:
    // everything read of the old one goes.
    auto [seen, fresh] = createdOf_.emplace(segmentId, created);
    if (!fresh && seen->second != created) {
      seen->second = created;
      dictionaries_.erase(segmentId);
      DropNamesOf(segmentId);
    }
  }
  auto it = dictionaries_.find(segmentId);
  if (it != dictionaries_.end() && it->second->recordFile) {
    // Another file under the name (the segment made again by a purge):
    // what is held is the old segment's.
    struct stat st {};
    if (::stat(it->second->records.c_str(), &st) == 0 && st.st_dev == it->second->device &&
        st.st_ino == it->second->inode)
      return;
    (void)it->second->recordFile.Close();
  }
  std::string reason;
  (void)DictionaryOf(segmentId, &reason);  // a segment without its dictionary yet is opened on first need
}

// Record number of d: first from what was read, else the record file read
// afresh (measured again, then the record, then its name).
const LiveNames::Object* LiveNames::ReadObject(Dictionary* d, uint32_t number, std::string* reason) {
  if (auto it = d->objects.find(number); it != d->objects.end()) return &it->second;
  if (number > d->count) {
    struct stat st {};
    if (::fstat(d->recordFile.get(), &st) == 0 && uint64_t(st.st_size) >= lgv::record_file_format::HEADER_SIZE)
      d->count = (uint64_t(st.st_size) - lgv::record_file_format::HEADER_SIZE) / lgv::objrec::RECORD_SIZE;
    if (number > d->count) {
      *reason = "its number is past the records of its dictionary";
      return nullptr;
    }
  }
  uint8_t raw[lgv::objrec::RECORD_SIZE];
  if (ReadAll(d->recordFile.get(),
              lgv::record_file_format::HEADER_SIZE + uint64_t(number - 1) * lgv::objrec::RECORD_SIZE, raw,
              sizeof raw) != ssize_t(sizeof raw)) {
    *reason = "its record cannot be read";
    return nullptr;
  }
  const lgv::ObjectRecord r = lgv::ObjectRecord::Decode(raw);
  Object o;
  o.parent = r.parentId;
  o.type = r.type;
  o.propertyCount = r.propertyCount;
  o.propertyTable = r.propertyTableOffset;
  if (r.nameLength != 0) {
    if (!d->dataFile || r.nameOffset < lgv::data_format::MAGIC_SIZE) {
      *reason = "its name is not in the data file";
      return nullptr;
    }
    scratch_.resize(r.nameLength);
    if (ReadAll(d->dataFile.get(), r.nameOffset, scratch_.data(), scratch_.size()) != ssize_t(scratch_.size())) {
      *reason = "its name lies past the end of the data file";
      return nullptr;
    }
    if (r.nameFlags & lgv::objrec::NAME_FLAG_UTF8) {
      o.name.resize(lgv::utf8::MeasureToUtf16(scratch_.data(), scratch_.size()));
      o.name.resize(lgv::utf8::ToUtf16(scratch_.data(), scratch_.size(), o.name.data()));
    } else {
      for (size_t i = 0; i + 1 < scratch_.size(); i += 2)
        o.name.push_back(char16_t(uint8_t(scratch_[i]) | uint8_t(scratch_[i + 1]) << 8));
    }
  }
  return &d->objects.emplace(number, std::move(o)).first->second;
}

// The id the object's link property names, when it has one of 8 bytes.
bool LiveNames::LinkOf(Dictionary* d, const Object& o, uint64_t* link) {
  if (!d->dataFile) {
    *link = 0;
    return false;
  }
  const int fd = d->dataFile.get();
  *link = ReadLinkProperty(o.propertyCount, o.propertyTable, d->scrambled,
                           [fd](uint64_t at, uint8_t* out, size_t n) { return ReadAll(fd, at, out, n) == ssize_t(n); });
  return *link != 0;
}

// The objects of one dictionary for the name's composition, read as the
// composition asks for them.
struct LiveNames::Parts final : iNameParts {
  Parts(LiveNames* names, Dictionary* d) : names_(names), d_(d) {}
  bool Part(uint64_t local, NamePart* out, std::string* reason) override {
    const Object* o = names_->ReadObject(d_, uint32_t(local), reason);
    if (o == nullptr) {
      // Past what the file held when it was opened, or a file made again
      // under its name since: read it afresh once.
      struct stat st {};
      const bool replaced = ::stat(d_->records.c_str(), &st) != 0 || st.st_ino != d_->inode || st.st_dev != d_->device;
      if (!replaced || !names_->Reopen(d_, reason)) return false;
      o = names_->ReadObject(d_, uint32_t(local), reason);
      if (o == nullptr) return false;
    }
    out->parent = o->parent;
    out->type = o->type;
    out->name = &o->name;
    last_ = o;
    return true;
  }
  uint64_t Link(uint64_t) override {
    uint64_t link = 0;
    return last_ != nullptr && names_->LinkOf(d_, *last_, &link) ? link : 0;
  }

 private:
  LiveNames* names_;
  Dictionary* d_;
  const Object* last_ = nullptr;
};

// The name assembled from the object up its parents (survey/full_name.h),
// in the dictionary the id names.
bool LiveNames::Build(uint64_t id, std::u16string* name, uint8_t* type, std::string* reason) {
  const uint32_t high = uint32_t(id >> 32);
  const uint32_t index = IdDatabase(high);
  const uint32_t dictionaryId = IdLocalHigh(high);
  // Index 0 is the global dictionary's database; otherwise the id must be
  // of this database (any dynamic index is this run's for a dynamic one).
  const bool own =
      fixedIndex_ >= 0 ? index == uint32_t(fixedIndex_) : index >= FIRST_DYNAMIC_DATABASE && index < ALL_DATABASES;
  if (index != 0 && !own) {
    *reason = "the id names an object of another database";
    return false;
  }
  if (index == 0 && dictionaryId != 0) {
    *reason = "the id names a segment of database 0, which has none";
    return false;
  }
  Dictionary* d = DictionaryOf(dictionaryId, reason);
  if (d == nullptr) return false;
  Parts parts(this, d);
  return ComposeFullName(uint64_t(dictionaryId) << 32 | uint32_t(id), &parts, name, type, reason);
}

const LiveNames::Named* LiveNames::Lookup(uint64_t id) {
  if (auto it = names_.find(id); it != names_.end()) return &it->second;
  std::u16string name;
  uint8_t type = 0;
  std::string reason;
  if (!Build(id, &name, &type, &reason)) {
    Miss(id, reason);
    return nullptr;
  }
  if (names_.size() >= kCachedNames) names_.clear();
  return &names_.emplace(id, Named{ToUtf8(name), type}).first->second;
}

const std::string* LiveNames::Name(uint64_t id) {
  const Named* n = Lookup(id);
  return n == nullptr ? nullptr : &n->name;
}

uint32_t LiveNames::Type(uint64_t id) {
  // Only what Name found: a miss is not tried (and counted) twice.
  auto it = names_.find(id);
  return it == names_.end() ? 0 : it->second.type;
}

}  // namespace logvane::survey
