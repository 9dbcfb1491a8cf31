// Marks of objects by their full names (include/logvane/object_marks.h).

#include "logvane/object_marks.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "logvane/survey.h"
#include "storage/utf8.h"
#include "survey/full_name.h"

namespace logvane::survey {
namespace {

// The low 56 bits of an object id: the dictionary (segment) and the record
// number.
constexpr uint64_t kLocalIdMask = 0x00FFFFFFFFFFFFFFull;

std::string Utf8(const std::u16string& text) {
  std::string out(lgv::utf8::MeasureFromUtf16(text.data(), text.size()), '\0');
  out.resize(lgv::utf8::FromUtf16(text.data(), text.size(), out.data()));
  return out;
}

// One dictionary's records as read, for the composition of its names.
class cWalkedParts final : public iNameParts {
 public:
  struct Node {
    uint64_t parent = 0;
    uint64_t link = 0;
    uint8_t type = 0;
    bool readable = true;  // its name was read (or it has none)
    std::u16string name;
  };
  std::unordered_map<uint64_t, Node> nodes;  // by local id (dictionary id << 32 | number)

  bool Part(uint64_t local, NamePart* out, std::string* reason) override {
    auto it = nodes.find(local);
    if (it == nodes.end() || !it->second.readable) {
      *reason = it == nodes.end() ? "its number is past the records of its dictionary" : "its name cannot be read";
      return false;
    }
    last_ = &it->second;
    out->parent = last_->parent;
    out->type = last_->type;
    out->name = &last_->name;
    return true;
  }
  uint64_t Link(uint64_t) override { return last_ != nullptr ? last_->link : 0; }

 private:
  const Node* last_ = nullptr;
};

// One dictionary as read once.
struct Dictionary {
  uint64_t records = 0;        // records read
  uint64_t lookedFor = 0;      // the highest number asked for past them: read again only for a higher one
  std::vector<uint8_t> marks;  // by record number (numbers are dense from 1)
  bool readable = true;
  uint8_t Of(uint64_t number) const { return number < marks.size() ? marks[number] : ObjectMarks::kUnknown; }
};

}  // namespace

struct ObjectMarks::State {
  std::string reportFolder;
  std::string databaseFolder;
  Marker marker;
  std::unordered_map<uint32_t, Dictionary> dictionaries;  // by dictionary id (0: global)
  uint32_t lastId = UINT32_MAX;  // the dictionary of the last id asked for: most asks are of it
  Dictionary* last = nullptr;
  uint64_t readProblems = 0;

  Dictionary Read(uint32_t dictionaryId) {
    DictionaryFiles dict;
    if (dictionaryId == 0) {
      dict = GlobalDictionary(reportFolder);
    } else {
      char prefix[16];
      std::snprintf(prefix, sizeof prefix, "%08X_", dictionaryId);
      dict = DictionaryFiles{databaseFolder, prefix, dictionaryId};
    }
    cWalkedParts parts;
    Dictionary out;
    const tResult r = WalkDictionary(dict, [&](const ObjectEntry& e) {
      // A stored name that did not read (cut off, a damaged offset) is one
      // LiveNames cannot give either.
      const bool lost = e.nameBytes != 0 && e.name.empty() && (e.utf8 || e.nameBytes >= 2);
      parts.nodes.emplace(e.id, cWalkedParts::Node{e.parent, e.link, uint8_t(e.type), !lost, e.name});
      ++out.records;
      return true;
    });
    if (Failed(r)) {
      out.readable = false;
      ++readProblems;
      return out;
    }
    out.marks.assign(size_t(out.records) + 1, kUnknown);
    std::u16string name;
    std::string reason;
    for (const auto& entry : parts.nodes) {
      const uint64_t local = entry.first;
      uint8_t type = 0;
      if (!ComposeFullName(local, &parts, &name, &type, &reason)) continue;
      out.marks[size_t(local & 0xFFFFFFFFu)] = uint8_t(marker(Utf8(name)) & ~kUnknown);
    }
    return out;
  }

  uint8_t Of(uint64_t id) {
    const uint64_t local = id & kLocalIdMask;
    if (local == 0) return kUnknown;
    const uint32_t dictionaryId = uint32_t(local >> 32);
    const uint64_t number = local & 0xFFFFFFFFu;
    if (dictionaryId == lastId && (number <= last->records || number <= last->lookedFor || !last->readable)) {
      return last->Of(number);
    }
    auto it = dictionaries.find(dictionaryId);
    if (it == dictionaries.end()) it = dictionaries.emplace(dictionaryId, Read(dictionaryId)).first;
    lastId = dictionaryId;
    last = &it->second;
    // An id past the records read: the dictionary may have grown since (a
    // live writer); read it again, but once per new high, so that records
    // naming ids no dictionary holds cost no read each.
    Dictionary& d = it->second;
    if (d.readable && number > d.records && number > d.lookedFor) {
      d = Read(dictionaryId);
      d.lookedFor = number;
    }
    return d.Of(number);
  }
};

ObjectMarks::ObjectMarks(std::string reportFolder, std::string databaseFolder, Marker marker)
    : state_(std::make_unique<State>()) {
  state_->reportFolder = std::move(reportFolder);
  state_->databaseFolder = std::move(databaseFolder);
  state_->marker = std::move(marker);
}

ObjectMarks::~ObjectMarks() = default;

uint8_t ObjectMarks::OfAnother(uint64_t id) {
  const uint8_t marks = state_->Of(id);
  // What Of finds inline next time: the dictionary just asked, as far as it
  // was read (a number past it comes here again, to be read afresh).
  if (state_->last != nullptr && state_->last->readable) {
    lastDictionary_ = state_->lastId;
    lastMarks_ = state_->last->marks.data();
    lastCount_ = uint32_t(std::min<size_t>(state_->last->marks.size(), UINT32_MAX));
  } else {
    lastDictionary_ = UINT32_MAX;
  }
  return marks;
}

void ObjectMarks::Forget(uint32_t dictionaryId) {
  state_->dictionaries.erase(dictionaryId);
  if (state_->lastId == dictionaryId) {
    state_->lastId = UINT32_MAX;
    state_->last = nullptr;
  }
  if (lastDictionary_ == dictionaryId) lastDictionary_ = UINT32_MAX;
}

uint64_t ObjectMarks::readProblems() const { return state_->readProblems; }

}  // namespace logvane::survey
