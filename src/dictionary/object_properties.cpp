// Keyed binary properties of an object: a table of 12-byte entries in the
// data file, each pointing at a value block (scrambled in "ODBO" files).
//
// Write order: a new or grown value is appended before the entry that points
// at it is written; a table that gained an entry is appended whole before
// the record is pointed at it; only then are the replaced blocks zeroed. An
// interruption leaves unreachable blocks, never a reference to missing data.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "dictionary/data_format.h"
#include "dictionary/exact_io.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/scramble.h"
#include "logvane/constants.h"

namespace lgv {

using logvane::IdHigh;

namespace {

constexpr uint32_t SMALL_VALUE = 32;      // values up to this size are scrambled on the stack
constexpr uint32_t CHECKED_VALUE = 4096;  // longer values are checked against the file size first

}  // namespace

// Reads the record's table into table (room for 256 entries). A table that
// would lie over the data file's magic is damaged: writing its entries back
// would overwrite the magic.
tResult cObjectDictionary::ReadPropertyTable(const ObjectRecord& record, PropertyEntry* table) {
  if (record.propertyCount == 0) return LGV_OK;
  if (record.propertyTableOffset < data_format::MAGIC_SIZE) return LGV_E_DAMAGED;
  uint8_t bytes[256 * objrec::PROPERTY_ENTRY_SIZE];
  uint32_t size = record.propertyCount * objrec::PROPERTY_ENTRY_SIZE;
  if (!ReadExact(dataFile_, record.propertyTableOffset, bytes, size)) return LGV_E_READ_FAILED;
  for (uint32_t i = 0; i < record.propertyCount; ++i)
    table[i] = PropertyEntry::Decode(bytes + i * objrec::PROPERTY_ENTRY_SIZE);
  return LGV_OK;
}

tResult cObjectDictionary::SetObjectProperty(uint64_t id, const void* value, uint32_t length, uint32_t key) {
  if (id == 0 || (length > 0 && value == nullptr)) return LGV_E_INVALID_ARG;
  if (length > objrec::MAX_VALUE_LENGTH) return LGV_E_INVALID_SIZE;
  cLockGuard guard(lock_);
  if (IdHigh(id) != dictionaryId_) return LGV_E_OBJECT_NOT_FOUND;
  ObjectRecord record;
  tResult r = ReadObjectRecord(id, &record);
  if (Failed(r)) return r;
  PropertyEntry table[256];
  r = ReadPropertyTable(record, table);
  if (Failed(r)) return r;

  uint32_t count = record.propertyCount;
  uint32_t position = 0;
  while (position < count && table[position].key != key) ++position;
  bool isNew = position == count;
  if (isNew) {
    if (count == objrec::MAX_PROPERTIES) return LGV_E_OUT_OF_SPACE;
    table[position] = {key, 0, 0};
  }
  PropertyEntry& entry = table[position];
  uint32_t capacity = ValueCapacity(entry.valueSize);
  const uint32_t oldCapacity = capacity;
  const uint32_t oldOffset = entry.valueOffset;
  // An entry with room but no block would write its value over the magic;
  // one whose block runs past the file's end would write (and zero, once the
  // value moves) beyond it, over blocks appended later.
  if (capacity > 0 && oldOffset < data_format::MAGIC_SIZE) return LGV_E_DAMAGED;
  if (capacity > 0 && uint64_t(oldOffset) + capacity > dataFileSize_.load(std::memory_order_relaxed))
    return LGV_E_DAMAGED;

  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  uint8_t small[SMALL_VALUE];
  std::unique_ptr<uint8_t[]> large;
  if ((flags_ & DATA_FILE_SCRAMBLED) && length > 0) {
    uint8_t* copy = small;
    if (length > SMALL_VALUE) {
      large.reset(new (std::nothrow) uint8_t[length]);
      if (!large) return LGV_E_OUT_OF_MEMORY;
      copy = large.get();
    }
    std::memcpy(copy, value, length);
    Scramble(copy, length);
    bytes = copy;
  }

  if (capacity < length) {
    uint32_t offset = 0;
    r = AppendData(bytes, length, &offset);
    if (Failed(r)) return r;
    entry.valueOffset = offset;
    capacity = length;
  } else if (!WriteExact(dataFile_, entry.valueOffset, bytes, length)) {
    // Also an empty value: an empty transfer fails, so a property cannot be
    // set to nothing.
    return LGV_E_WRITE_FAILED;
  }
  entry.valueSize = PackValueSize(length, capacity);

  uint8_t entryBytes[256 * objrec::PROPERTY_ENTRY_SIZE];
  if (!isNew) {
    entry.Encode(entryBytes);
    uint64_t at = uint64_t(record.propertyTableOffset) + uint64_t(position) * objrec::PROPERTY_ENTRY_SIZE;
    if (!WriteExact(dataFile_, at, entryBytes, objrec::PROPERTY_ENTRY_SIZE)) return LGV_E_WRITE_FAILED;
  } else {
    uint32_t newCount = count + 1;
    for (uint32_t i = 0; i < newCount; ++i) table[i].Encode(entryBytes + i * objrec::PROPERTY_ENTRY_SIZE);
    uint32_t tableOffset = 0;
    r = AppendData(entryBytes, newCount * objrec::PROPERTY_ENTRY_SIZE, &tableOffset);
    if (Failed(r)) return r;
    uint32_t oldTable = record.propertyTableOffset;
    record.propertyTableOffset = tableOffset;
    record.propertyCount = static_cast<uint8_t>(newCount);
    r = WriteObjectRecord(id, &record);
    if (Failed(r)) return r;
    if (oldTable != 0 && newCount > 1) ZeroFill(oldTable, uint64_t(newCount - 1) * objrec::PROPERTY_ENTRY_SIZE);
  }
  if (entry.valueOffset != oldOffset && oldCapacity > 0) ZeroFill(oldOffset, oldCapacity);
  return LGV_OK;
}

tResult cObjectDictionary::GetObjectProperty(uint64_t id, void* buffer, uint32_t bufferSize, uint32_t* length,
                                             uint32_t key) {
  if (id == 0 || (bufferSize > 0 && buffer == nullptr) || (bufferSize == 0 && length == nullptr))
    return LGV_E_INVALID_ARG;
  cLockGuard guard(lock_);
  if (IdHigh(id) != dictionaryId_) return LGV_E_OBJECT_NOT_FOUND;
  ObjectRecord record;
  tResult r = ReadObjectRecord(id, &record);
  if (Failed(r)) return r;
  r = ReadProperty(record, buffer, bufferSize, length, key);
  // A kept record of an object with properties may name a table replaced
  // since (and zeroed): the key is looked for again in the table the
  // file's record names now. One kept without properties answers as the
  // record cache does, as of its read.
  if (kept_ == nullptr || record.propertyCount == 0 || Succeeded(r) || r == LGV_E_BUFFER_TOO_SMALL) return r;
  r = ReadCurrentRecord(id, &record);
  if (Failed(r)) return r;
  return ReadProperty(record, buffer, bufferSize, length, key);
}

tResult cObjectDictionary::ReadProperty(const ObjectRecord& record, void* buffer, uint32_t bufferSize, uint32_t* length,
                                        uint32_t key) {
  if (record.propertyCount == 0) return LGV_E_NOT_FOUND;
  PropertyEntry table[256];
  tResult r = ReadPropertyTable(record, table);
  if (Failed(r)) return r;
  uint32_t position = 0;
  while (position < record.propertyCount && table[position].key != key) ++position;
  if (position == record.propertyCount) return LGV_E_NOT_FOUND;
  const PropertyEntry& entry = table[position];
  uint32_t valueLength = ValueLength(entry.valueSize);

  if (valueLength > CHECKED_VALUE) {
    uint64_t size = 0;
    if (!FileSize(dataFile_, &size)) return LGV_E_READ_FAILED;
    if (size <= entry.valueOffset || size - entry.valueOffset < valueLength) return LGV_E_DAMAGED;
  }
  if (length != nullptr) *length = valueLength;
  uint32_t n = std::min(bufferSize, valueLength);
  if (n > 0) {
    if (!ReadExact(dataFile_, entry.valueOffset, buffer, n)) return LGV_E_READ_FAILED;
    if (flags_ & DATA_FILE_SCRAMBLED) Scramble(static_cast<uint8_t*>(buffer), n);
    if (n < valueLength) return LGV_E_BUFFER_TOO_SMALL;
  }
  return LGV_OK;
}

}  // namespace lgv
