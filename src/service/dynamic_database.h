// cDynamicDatabase: a database created by name (index 48..254), and the
// reference that keeps a database alive while an operation runs on it.
//
// A record is reference counted through the host's atomic increment and
// decrement: the service's dynamic table holds one reference, each running
// operation one more. Whoever drops the count to 0 destroys the record
// (closing its database), so a database that Close took out of the table
// lives on until the last operation on it has finished.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "events/event_database.h"
#include "service/global_dictionary.h"
#include "storage/folder_lock.h"
#include "storage/host_string.h"
#include "storage/logvane_helper.h"
#include "tessel/tessel.h"

namespace lgv {

struct cDynamicDatabase {
  HostString name;  // as the caller gave it, UTF-16
  cLogvaneHelperTessel helper;
  cEventDatabase database;
  volatile int32_t refs = 0;
  // A share of the global dictionary, so that the dictionary outlives every
  // database that has it as shared dictionary.
  cGlobalDictionaryShare dictionary;
  // A writable service's database: a share of the folder lock, so that no
  // new writer of the folder starts while an operation that outlived the
  // service's Close still writes here.
  cFolderLock folderLock;

  // A record in host memory with no reference taken; null when memory runs out.
  static cDynamicDatabase* New();
  void AddRef();
  // Drops one reference; the last one closes the database and frees the record.
  void Release();

 private:
  cDynamicDatabase() = default;
  ~cDynamicDatabase();
  tessel::iObj* heap_ = nullptr;  // allocator the record came from
};

// The database an operation works on: a fixed one (no reference) or a
// dynamic one (one reference, dropped when the cDatabaseRef goes).
class cDatabaseRef {
 public:
  cDatabaseRef() = default;
  ~cDatabaseRef() { Reset(); }
  cDatabaseRef(const cDatabaseRef&) = delete;
  cDatabaseRef& operator=(const cDatabaseRef&) = delete;

  void SetFixed(cEventDatabase* db) {
    Reset();
    db_ = db;
  }
  // Takes a new reference on record.
  void SetDynamic(cDynamicDatabase* record) {
    record->AddRef();
    Reset();
    dynamic_ = record;
    db_ = &record->database;
  }
  void Reset() {
    cDynamicDatabase* d = dynamic_;
    dynamic_ = nullptr;
    db_ = nullptr;
    if (d != nullptr) d->Release();
  }
  cEventDatabase* db() const { return db_; }
  cDynamicDatabase* dynamic() const { return dynamic_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  cEventDatabase* db_ = nullptr;
  cDynamicDatabase* dynamic_ = nullptr;
};

// The service's table of dynamic databases, in host memory. Position p is
// database 48 + p; entries are only appended, and the table is emptied as a
// whole. Each entry holds one reference. Not locked here: the service lock
// guards the table.
class cDynamicTable {
 public:
  cDynamicTable() = default;
  ~cDynamicTable() { Clear(); }
  cDynamicTable(const cDynamicTable&) = delete;
  cDynamicTable& operator=(const cDynamicTable&) = delete;

  uint32_t Count() const { return count_; }
  cDynamicDatabase* At(uint32_t position) const { return position < count_ ? items_[position] : nullptr; }
  // Appends record with a reference of its own; LGV_E_OUT_OF_MEMORY when the table cannot grow.
  [[nodiscard]] tResult Append(cDynamicDatabase* record);
  // Moves every entry (with its reference) into other, which must be empty.
  void MoveTo(cDynamicTable* other);
  // Drops every entry's reference and frees the table's memory.
  void Clear();

 private:
  cDynamicDatabase** items_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  tessel::iObj* heap_ = nullptr;
};

}  // namespace lgv
