// A byte of marks for every object of one database's dictionaries,
// computed once per dictionary from the object's full name: what a reader
// that selects records by the names they point to (logvane/record_filter.h,
// `events --grep`) looks up per record instead of a name.
//
// The full names are the ones LiveNames gives (logvane/live_names.h): the
// same composition, links of registry keys and volume roots followed. The
// first time an id points into a dictionary (a segment's, or the global
// one), that dictionary is read whole once and every name put together and
// marked; from then on an id costs a lookup of its dictionary (the last one
// is kept at hand) and an index. An id past what was read (a live writer
// added objects since) has the dictionary read again, once per new high.
//
// Read-only, like the rest of the inspection (logvane/survey.h). Not
// thread-safe: one per reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace logvane::survey {

class ObjectMarks {
 public:
  // The marks of one full name (UTF-8); kUnknown must stay clear in them.
  using Marker = std::function<uint8_t(const std::string& fullName)>;
  // Marks of an id no dictionary holds, or whose name cannot be put
  // together (a damaged chain, an unreadable name).
  static constexpr uint8_t kUnknown = 0x80;

  // reportFolder holds the global dictionary; databaseFolder the segments
  // of the database.
  ObjectMarks(std::string reportFolder, std::string databaseFolder, Marker marker);
  ~ObjectMarks();
  ObjectMarks(const ObjectMarks&) = delete;
  ObjectMarks& operator=(const ObjectMarks&) = delete;

  // The marks of the object id names. Its top byte (the database's index,
  // which a dynamic database gets afresh in every run) is not looked at;
  // id 0 names no object (kUnknown). Inline for an id of the dictionary
  // asked last, as this runs for every record.
  uint8_t Of(uint64_t id) {
    const uint64_t local = id & 0x00FFFFFFFFFFFFFFull;
    const uint32_t number = uint32_t(local);
    if (uint32_t(local >> 32) == lastDictionary_ && number < lastCount_) return lastMarks_[number];
    return OfAnother(id);
  }
  // The dictionary of that id is another file now (a segment a purge made
  // again under its id): what was read of it is dropped, and read afresh
  // when an id points into it.
  void Forget(uint32_t dictionaryId);
  // Dictionaries that could not be read (their ids are kUnknown).
  uint64_t readProblems() const;

 private:
  uint8_t OfAnother(uint64_t id);

  struct State;
  std::unique_ptr<State> state_;
  // The marks of the dictionary asked last, by record number (entry 0 is
  // kUnknown): valid until the next call of OfAnother.
  uint32_t lastDictionary_ = UINT32_MAX;
  const uint8_t* lastMarks_ = nullptr;
  uint32_t lastCount_ = 0;
};

}  // namespace logvane::survey
