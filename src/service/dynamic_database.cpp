/*
 * Creates and destroys the counted records that hold a database created by name, and keeps the
 * growing array that points to them. New hands out a record with a count of 0, Append adds the
 * table's reference, and Clear gives those references back, which destroys the records nobody else
 * holds. Records and array both live in host memory.
 */
#include "service/dynamic_database.h"

#include <new>

#include "host/host_facade.h"

namespace lgv {

cDynamicDatabase* cDynamicDatabase::New() {
  tessel::iObj* heap = host::RootObj();
  if (heap == nullptr) return nullptr;
  void* memory = nullptr;
  if (Failed(heap->Alloc(sizeof(cDynamicDatabase), &memory)) || memory == nullptr) return nullptr;
  cDynamicDatabase* record = new (memory) cDynamicDatabase();
  record->heap_ = heap;
  return record;
}

cDynamicDatabase::~cDynamicDatabase() {
  // The database goes before the dictionary share and the folder lock share
  // (members, released after this body): its segments may name the global
  // dictionary as their lookup dictionary, and it writes until closed.
  (void)CloseDatabase(&database);
}

void cDynamicDatabase::AddRef() { (void)host::AtomicIncrement(&refs); }

void cDynamicDatabase::Release() {
  if (host::AtomicDecrement(&refs) != 0) return;
  // The destructor ends the life of heap_ along with the record, so the allocator is copied out
  // first.
  tessel::iObj* heap = heap_;
  this->~cDynamicDatabase();
  (void)heap->Free(this);
}

tResult cDynamicTable::Append(cDynamicDatabase* record) {
  if (count_ == capacity_) {
    tessel::iObj* heap = heap_ != nullptr ? heap_ : host::RootObj();
    if (heap == nullptr) return LGV_E_NOT_INITIALIZED;
    // Capacity runs 0, 8, 12, 18, 27. When growing fails, the table's fields stay as they were and
    // record gets no reference.
    uint32_t grown = capacity_ == 0 ? 8 : capacity_ + capacity_ / 2;
    void* memory = nullptr;
    tResult r = heap->Realloc(items_, sizeof(cDynamicDatabase*) * grown, &memory);
    if (Failed(r) || memory == nullptr) return LGV_E_OUT_OF_MEMORY;
    items_ = static_cast<cDynamicDatabase**>(memory);
    capacity_ = grown;
    heap_ = heap;
  }
  record->AddRef();
  items_[count_++] = record;
  return LGV_OK;
}

void cDynamicTable::MoveTo(cDynamicTable* other) {
  other->items_ = items_;
  other->count_ = count_;
  other->capacity_ = capacity_;
  other->heap_ = heap_;
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
  heap_ = nullptr;
}

void cDynamicTable::Clear() {
  // The fields are emptied before the first Release, so the table already reads as empty while a
  // release closes a database.
  cDynamicDatabase** items = items_;
  uint32_t count = count_;
  tessel::iObj* heap = heap_;
  items_ = nullptr;
  count_ = 0;
  capacity_ = 0;
  heap_ = nullptr;
  for (uint32_t i = 0; i < count; ++i) items[i]->Release();
  if (items != nullptr && heap != nullptr) (void)heap->Free(items);
}

}  // namespace lgv
