// The one pass of a report over the records: counts per category, per time
// row and per value of the object and small integer fields, in memory
// bounded by the values kept (top_values.h).
//
// Object ids belong to a segment's dictionary, so a name has another id in
// every segment. Ids are counted while a segment is read; at its end each
// id kept is named once and its count moves to its name (and, for the
// first object field, to the folders one and two levels up). Not
// thread-safe: one tally per reader.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "record_layout.h"
#include "report/bucket_choice.h"
#include "report/category_field.h"
#include "report/report_figures.h"
#include "report/top_values.h"

namespace lgvcli::report {

// Distinct values kept per field before the counts become a bounded
// summary (top_values.h): exact below it, each count low by at most
// 2N / kDistinctLimit above it (N: the records counted in the field).
// Names, folders and integers are kept up to kDistinctLimit; the ids of
// one segment up to kDistinctIds (16 bytes each, in a table at most half
// full: 32 MiB), so that a segment's counts reach its names exactly unless
// it names more objects than that in one field.
inline constexpr size_t kDistinctLimit = 50000;
inline constexpr size_t kDistinctIds = 1000000;
// Category values with a timeline series of their own; the rest share one.
inline constexpr size_t kMaxCategories = 24;

// An object's full name, or null when it cannot be had; the text may change
// at the next call.
using ObjectNamer = std::function<const std::string*(uint64_t id)>;

class ReportTally {
 public:
  // bucket: the rows of the timeline (rows 0: none). zoneOffset: as for
  // ChooseBucket. distinctLimit, distinctIds: as kDistinctLimit and
  // kDistinctIds.
  ReportTally(const RecordLayout& layout, uint32_t recordSize, const BucketChoice& bucket, int64_t zoneOffset,
              ObjectNamer namer, size_t distinctLimit = kDistinctLimit, size_t distinctIds = kDistinctIds);

  // Counts one record that passed the window and the filters.
  void Add(const uint8_t* record);
  // Names the ids of the segment just read (its dictionary is the one they
  // belong to) and forgets them.
  void EndSegment();
  // The figures, top lists of topN entries.
  void Finish(size_t topN, ReportFigures* out);

 private:
  struct ObjectField {
    const LayoutField* field;
    bool withFolders;
    TopValues<uint64_t> ids;
    TopValues<std::string> names;
    std::unique_ptr<TopValues<std::string>> folders;   // one level up
    std::unique_ptr<TopValues<std::string>> folders2;  // two levels up
    uint64_t counted = 0;
    uint64_t idUndercount = 0;  // what the segments' id tables may have lost, summed
  };
  struct IntegerField {
    const LayoutField* field;
    TopValues<uint64_t> values;
  };
  size_t CategorySlot(uint64_t value);
  void FoldIds(ObjectField* f);
  std::vector<size_t> SlotOrder() const;
  void FinishCategories(const std::vector<size_t>& order, ReportFigures* out) const;
  void FinishTops(size_t topN, ReportFigures* out);

  CategoryField category_;
  const LayoutField* time_;
  BucketChoice bucket_;
  int64_t zoneOffset_;
  ObjectNamer namer_;
  std::vector<std::unique_ptr<ObjectField>> objects_;
  std::vector<std::unique_ptr<IntegerField>> integers_;
  uint64_t records_ = 0;
  uint64_t first_ = UINT64_MAX;
  uint64_t last_ = 0;
  // Category values in order of first appearance; slot kMaxCategories is "other".
  std::vector<uint64_t> slotValue_;
  std::vector<uint64_t> slotRecords_;
  std::vector<uint64_t> slotFirst_, slotLast_;
  uint8_t smallSlot_[256];  // value -> slot + 1 for values below 256; 0: none yet
  std::unordered_map<uint64_t, size_t> largeSlot_;
  std::vector<uint64_t> timeline_;  // rows x (kMaxCategories + 1)
};

// The folder a full name lies in ("/a/b/c" -> "/a/b", "/a" -> "/"); empty
// when it has none.
std::string FolderOf(const std::string& name);

}  // namespace lgvcli::report
