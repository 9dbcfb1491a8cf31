/*
 * Turns raw records into the figures of a report in a single pass. The constructor sorts the
 * layout's fields into object id tables and small integer tables; Add then updates the totals, the
 * category slot, the timeline cell and those tables for one record. Object ids gather until
 * EndSegment, which must run while the namer can still resolve that segment's ids; FoldIds moves
 * their counts to names and folders. Finish folds what is left and writes categories and timeline
 * rows in one shared slot order, so that their columns line up.
 */
#include "report/report_tally.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "ids.h"

namespace lgvcli::report {
namespace {

// An integer field of 1, 2, 4 or 8 bytes, little endian, read in one load
// where the host is little endian too: this runs for every field of every
// record.
inline uint64_t Little(const uint8_t* p, uint32_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  switch (n) {
    case 1: return *p;
    case 2: {
      uint16_t v;
      // Copied rather than read through a cast pointer, because a field may start at an offset
      // that is not aligned for its size.
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    default: break;
  }
#endif
  // Other lengths, and hosts of the other byte order, build the value from the last byte down:
  // bytes 34 12 give 0x12, then 0x12 << 8 | 0x34 = 0x1234.
  uint64_t v = 0;
  for (uint32_t k = n; k-- > 0;) v = v << 8 | p[k];
  return v;
}

// LayoutField::RawValue, inline: signed fields sign-extended to 64 bits.
inline uint64_t Raw(const LayoutField& f, const uint8_t* record) {
  const uint64_t v = Little(record + f.offset, f.length);
  if (f.type != LayoutField::Type::kSigned || f.length >= 8) return v;
  // A 2-byte -2 is read as 0xFFFE; shifted up by 48, its sign bit reaches bit 63, and the signed
  // shift back down fills the upper bits with ones.
  const unsigned shift = 64 - 8 * f.length;
  return uint64_t(int64_t(v << shift) >> shift);
}

// FieldFileTime, with the file time of the watch record read inline.
inline uint64_t TimeOf(const LayoutField& f, const uint8_t* record) {
  return f.type == LayoutField::Type::kFileTime ? Little(record + f.offset, 8) : FieldFileTime(f, record);
}

// The extra column, index kMaxCategories, takes "other", and every timed record when the layout
// has no category field.
constexpr size_t kSlots = kMaxCategories + 1;

}  // namespace

std::string FolderOf(const std::string& name) {
  const size_t cut = name.find_last_of("/\\");
  if (cut == std::string::npos || name.size() == 1) return std::string();  // no folder, or the root itself
  if (cut == 0) return name.substr(0, 1);                                  // "/a" lies in "/"
  return name.substr(0, cut);
}

// Keeps pointers into layout.fields, so the layout must outlive the tally and its field list must
// not be reallocated.
ReportTally::ReportTally(const RecordLayout& layout, uint32_t recordSize, const BucketChoice& bucket,
                         int64_t zoneOffset, ObjectNamer namer, size_t distinctLimit, size_t distinctIds)
    : category_(layout, recordSize),
      time_(layout.TimeField()),
      bucket_(bucket),
      zoneOffset_(zoneOffset),
      namer_(std::move(namer)),
      timeline_(size_t(bucket.rows) * kSlots, 0) {
  std::memset(smallSlot_, 0, sizeof smallSlot_);
  bool first = true;
  for (const LayoutField& f : layout.fields) {
    if (f.type == LayoutField::Type::kObjectId) {
      auto o = std::make_unique<ObjectField>(ObjectField{&f, first, TopValues<uint64_t>(distinctIds),
                                                         TopValues<std::string>(distinctLimit), nullptr, nullptr});
      // Later object fields keep null folder tables; withFolders has to be checked before either
      // is used.
      if (first) {
        o->folders = std::make_unique<TopValues<std::string>>(distinctLimit);
        o->folders2 = std::make_unique<TopValues<std::string>>(distinctLimit);
      }
      first = false;
      objects_.push_back(std::move(o));
    } else if (f.IsInteger() && f.length <= 4 && &f != category_.field()) {
      // Wider integers are not tallied. The category field is left out by its address, since its
      // values are already counted by slot.
      integers_.push_back(std::make_unique<IntegerField>(IntegerField{&f, TopValues<uint64_t>(distinctLimit)}));
    }
  }
}

// Hands out slots in order of first appearance. The small table stores slot + 1 so that 0 can mean
// unseen; its largest entry, 24 + 1 = 25, fits a byte.
size_t ReportTally::CategorySlot(uint64_t value) {
  if (value < 256 && smallSlot_[value] != 0) return smallSlot_[value] - 1;
  if (value >= 256) {
    auto it = largeSlot_.find(value);
    if (it != largeSlot_.end()) return it->second;
  }
  size_t slot = slotValue_.size();
  if (slot >= kMaxCategories) {
    // slotValue_ does not grow here, so it has no element for this slot while slotRecords_ does.
    // Code that walks the slots must test for kMaxCategories before it looks up a value.
    slot = kMaxCategories;  // "other": every value past the first ones
  } else {
    slotValue_.push_back(value);
  }
  if (slotRecords_.size() <= slot) {
    slotRecords_.resize(slot + 1, 0);
    slotFirst_.resize(slot + 1, UINT64_MAX);
    slotLast_.resize(slot + 1, 0);
  }
  if (value < 256) {
    smallSlot_[value] = uint8_t(slot + 1);
  } else {
    largeSlot_.emplace(value, slot);
  }
  return slot;
}

void ReportTally::Add(const uint8_t* record) {
  ++records_;
  // Time 0 means no time: the record still counts in the totals, categories and value tables, but
  // not in the span or the timeline.
  const uint64_t t = time_ != nullptr ? TimeOf(*time_, record) : 0;
  if (t != 0) {
    first_ = std::min(first_, t);
    last_ = std::max(last_, t);
  }
  size_t slot = kMaxCategories;
  if (category_.field() != nullptr) {
    slot = CategorySlot(Raw(*category_.field(), record));
    ++slotRecords_[slot];
    if (t != 0) {
      slotFirst_[slot] = std::min(slotFirst_[slot], t);
      slotLast_[slot] = std::max(slotLast_[slot], t);
    }
  }
  // One flat array, row after row: row 2, slot 3 is cell 2 * 25 + 3 = 53. This relies on RowOf
  // returning a row below bucket_.rows.
  if (bucket_.rows > 0 && t != 0) ++timeline_[size_t(bucket_.RowOf(t, zoneOffset_)) * kSlots + slot];
  for (auto& o : objects_) {
    const uint64_t id = Little(record + o->field->offset, 8);
    if (id == 0) continue;  // names no object
    ++o->counted;
    o->ids.Add(id);
  }
  for (auto& i : integers_) i->values.Add(Raw(*i->field, record));
}

void ReportTally::FoldIds(ObjectField* f) {
  // Ids that share a name add up under it. "/a/b/c" counts for "/a/b" and "/a", while "/a" counts
  // for "/" alone, as the root has no folder.
  f->ids.ForEach([this, f](uint64_t id, uint64_t count) {
    const std::string* found = namer_(id);
    const std::string name = found != nullptr ? *found : fmt::format("(object {} not held)", FormatId(id));
    f->names.Add(name, count);
    // The placeholder for an unresolved id is listed among the names but must not be taken apart
    // as a path.
    if (!f->withFolders || found == nullptr) return;
    const std::string folder = FolderOf(name);
    if (folder.empty()) return;
    f->folders->Add(folder, count);
    const std::string folder2 = FolderOf(folder);
    if (!folder2.empty()) f->folders2->Add(folder2, count);
  });
  // Read before Clear, which resets it. The segments' losses are summed because one name may have
  // been cut short in each of them.
  f->idUndercount += f->ids.undercount();
  f->ids.Clear();
}

// A second call in a row adds nothing, the id tables being empty by then; Finish can therefore
// call it whether or not the reader already has.
void ReportTally::EndSegment() {
  for (auto& o : objects_) FoldIds(o.get());
}

std::vector<size_t> ReportTally::SlotOrder() const {
  std::vector<size_t> order(slotRecords_.size());
  for (size_t s = 0; s < order.size(); ++s) order[s] = s;
  // By value, "other" last.
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    // Comes first because slotValue_ has no entry for "other"; comparing that slot with itself
    // gives false, as std::sort requires.
    if (a == kMaxCategories || b == kMaxCategories) return b == kMaxCategories && a != kMaxCategories;
    return slotValue_[a] < slotValue_[b];
  });
  return order;
}

void ReportTally::FinishCategories(const std::vector<size_t>& order, ReportFigures* out) const {
  if (category_.field() == nullptr) return;
  out->categoryField = category_.field()->name;
  for (size_t s : order) {
    const bool other = s == kMaxCategories;
    out->categories.push_back(NamedCount{other ? "other" : category_.Name(slotValue_[s]), slotRecords_[s]});
    if (!other && slotRecords_[s] > 0 && category_.MeansMissing(slotValue_[s])) {
      MissingEntry m;
      m.kind = MissingEntry::Kind::kRecords;
      m.what = category_.Name(slotValue_[s]);
      m.records = slotRecords_[s];
      // UINT64_MAX means that no record of this value had a time; both ends are then 0, and the
      // text report leaves the span out.
      m.from = slotFirst_[s] == UINT64_MAX ? 0 : slotFirst_[s];
      m.to = slotLast_[s];
      out->missing.push_back(std::move(m));
    }
  }
}

void ReportTally::FinishTops(size_t topN, ReportFigures* out) {
  // A count of a name or folder is low by what its table took off plus what
  // the id tables took off before the ids reached their names.
  auto named = [&](const std::string& title, const std::string& key, const TopValues<std::string>& v, uint64_t counted,
                   uint64_t idUndercount) {
    TopList list{title, key, true, {}, counted, v.undercount() + idUndercount};
    for (auto& [name, count] : v.Top(topN)) list.entries.push_back(NamedCount{name, count});
    out->tops.push_back(std::move(list));
  };
  for (auto& o : objects_) {
    named(o->field->name, o->field->name, o->names, o->counted, o->idUndercount);
    if (o->withFolders) {
      // Folder lists are measured against their own totals, since unresolved ids and names without
      // a folder never reach these tables.
      named("folder of " + o->field->name, o->field->name + "_folder", *o->folders, o->folders->total(),
            o->idUndercount);
      named("folder 2 up of " + o->field->name, o->field->name + "_folder2", *o->folders2, o->folders2->total(),
            o->idUndercount);
    }
  }
  for (auto& i : integers_) {
    // Integers go straight into their table, so its own undercount is the whole possible loss.
    TopList list{i->field->name, i->field->name, false, {}, i->values.total(), i->values.undercount()};
    const LayoutField& f = *i->field;
    for (auto& [raw, count] : i->values.Top(topN)) {
      // A word wins over the none value: a number that is both is shown as text.
      const auto form = f.WordOf(raw) != nullptr     ? NamedCount::Form::kText
                        : f.hasNone && raw == f.none ? NamedCount::Form::kNone
                                                     : NamedCount::Form::kNumber;
      list.entries.push_back(NamedCount{IntegerText(f, raw), count, form});
    }
    out->tops.push_back(std::move(list));
  }
}

void ReportTally::Finish(size_t topN, ReportFigures* out) {
  // The last segment's ids are still unnamed here, so the namer must still be able to resolve
  // them.
  EndSegment();
  out->records = records_;
  out->first = records_ > 0 && first_ != UINT64_MAX ? first_ : 0;
  out->last = records_ > 0 ? last_ : 0;
  out->hasTimeField = time_ != nullptr;
  const std::vector<size_t> order = SlotOrder();
  FinishCategories(order, out);
  FinishTops(topN, out);
  out->bucketWidth = bucket_.rows > 0 ? bucket_.width : 0;
  for (uint32_t r = 0; r < bucket_.rows; ++r) {
    // With a zone one hour east (offset 3600), a row that begins at 00:00 as shown gets the start
    // 23:00 UTC of the day before.
    TimelineRow row;
    // Rows start at multiples of the width in the shown zone; the figures keep UTC.
    row.start = uint64_t(int64_t(bucket_.first + uint64_t(r) * bucket_.width) - zoneOffset_ * int64_t(kUnitsPerSecond));
    const uint64_t* counts = &timeline_[size_t(r) * kSlots];
    if (category_.field() == nullptr) {
      row.records = counts[kMaxCategories];
    } else {
      // Slots never handed out hold only zeros, so the sum over the order is the whole row.
      for (size_t s : order) {
        row.byCategory.push_back(counts[s]);
        row.records += counts[s];
      }
    }
    out->timeline.push_back(std::move(row));
  }
}

}  // namespace lgvcli::report
