#include "dictionary/object_name.h"

#include <algorithm>
#include <cstring>

#include "base/cycle_guard.h"
#include "dictionary/little_endian.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/object_record.h"
#include "dictionary/object_types.h"

namespace lgv {
namespace {

constexpr uint64_t MAX_NAME_BYTES = 0xFFFFFFFFu;

inline bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// A block from the helper's heap, returned when the scope ends.
class cHelperBlock {
 public:
  explicit cHelperBlock(cLogvaneHelper* helper) : helper_(helper) {}
  ~cHelperBlock() {
    if (block_ != nullptr) helper_->Free(block_);
  }
  cHelperBlock(const cHelperBlock&) = delete;
  cHelperBlock& operator=(const cHelperBlock&) = delete;
  char* Alloc(uint32_t bytes) {
    block_ = helper_ != nullptr ? static_cast<char*>(helper_->Alloc(bytes)) : nullptr;
    return block_;
  }

 private:
  cLogvaneHelper* helper_;
  char* block_ = nullptr;
};

// The name assembled from its end towards its start at the front of the
// caller's buffer. What must stay true after every step: the buffer holds
// the first min(size, total) bytes of the name assembled so far, and lead is
// its first unit (0 while it is empty or starts with half a unit).
class cNameAssembly {
 public:
  cNameAssembly(char16_t* buffer, uint32_t size) : bytes_(reinterpret_cast<uint8_t*>(buffer)), size_(size) {}

  uint8_t* Bytes() const { return bytes_; }
  uint32_t Size() const { return size_; }
  uint64_t Total() const { return total_; }
  char16_t Lead() const { return lead_; }

  // Moves what is kept of the name n bytes to the right; the caller then
  // writes min(n, size) bytes of the new front part.
  void MakeRoom(uint32_t n) {
    if (n >= size_) return;
    const uint64_t keep = std::min<uint64_t>(size_ - n, total_);
    std::memmove(bytes_ + n, bytes_, static_cast<size_t>(keep));
  }
  void Prepend(const void* part, uint32_t n) {
    if (size_ == 0) return;
    MakeRoom(n);
    std::memcpy(bytes_, part, std::min(n, size_));
  }
  // Accounts for a front part of n bytes; false when the name grows past
  // what a u32 length can report.
  [[nodiscard]] bool Grow(uint32_t n, char16_t lead) {
    total_ += n;
    if (n != 0) lead_ = lead;
    return total_ <= MAX_NAME_BYTES;
  }

  void Terminate() {
    for (uint64_t at = total_; at < total_ + 2; ++at) {
      if (at < size_) bytes_[at] = 0;
    }
  }

 private:
  uint8_t* bytes_;
  uint32_t size_;
  uint64_t total_ = 0;
  char16_t lead_ = 0;
};

// The link of an object: the id its property 0xCD000001 names, 0 for none
// (no property, a value longer than 8 bytes, any failure to read it).
uint64_t LinkOf(cObjectDictionary* dictionary, uint64_t id) {
  uint8_t value[8] = {};
  if (Failed(dictionary->GetObjectProperty(id, value, sizeof value, nullptr, objrec::LINK_PROPERTY))) return 0;
  return le::Load64(value);
}

// Puts a UTF-8 stored name of length bytes in front of the assembly.
tResult PrependUtf8Name(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint64_t id, uint32_t length,
                        cNameAssembly* name) {
  if (length == 0) return LGV_OK;
  cHelperBlock stored(helper);
  char* utf8 = stored.Alloc(length);
  if (utf8 == nullptr) return LGV_E_OUT_OF_MEMORY;
  tResult r = dictionary->GetObjectInfo(id, utf8, length, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (Failed(r)) return r;
  uint32_t wide = 0;
  if (!helper->Utf8ToWide(utf8, length, nullptr, 0, &wide)) return LGV_E_UTF8_CONVERSION;
  const uint32_t size = name->Size();
  uint32_t written = 0;
  if (size > 0 && wide <= size) {
    name->MakeRoom(wide);
    if (!helper->Utf8ToWide(utf8, length, reinterpret_cast<char16_t*>(name->Bytes()), size / 2, &written))
      return LGV_E_UTF8_CONVERSION;
  } else if (size > 0) {
    // Larger than the whole buffer: its first part still fills the buffer.
    cHelperBlock converted(helper);
    char* units = converted.Alloc(wide);
    if (units == nullptr) return LGV_E_OUT_OF_MEMORY;
    if (!helper->Utf8ToWide(utf8, length, reinterpret_cast<char16_t*>(units), wide / 2, &written))
      return LGV_E_UTF8_CONVERSION;
    std::memcpy(name->Bytes(), units, size);
  }
  // An ASCII first byte is the first unit; a multi-byte one is no separator.
  const char16_t lead = static_cast<char16_t>(static_cast<uint8_t>(utf8[0]));
  return name->Grow(wide, lead) ? LGV_OK : LGV_E_INVALID_SIZE;
}

// Puts a UTF-16 stored name of length bytes in front of the assembly.
tResult PrependUtf16Name(cObjectDictionary* dictionary, uint64_t id, uint32_t length, cNameAssembly* name) {
  const uint32_t size = name->Size();
  name->MakeRoom(length);
  const uint32_t n = std::min(size, length);
  if (n > 0) {
    // A read shorter than the stored name is what a small buffer asks for.
    tResult r = dictionary->GetObjectInfo(id, name->Bytes(), n, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (Failed(r) && r != LGV_E_BUFFER_TOO_SMALL) return r;
  }
  char16_t lead = 0;
  if (length >= 2) {
    uint8_t first[2] = {};
    if (n >= 2) {
      std::memcpy(first, name->Bytes(), 2);
    } else {
      tResult r = dictionary->GetObjectInfo(id, first, 2, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (Failed(r) && r != LGV_E_BUFFER_TOO_SMALL) return r;
    }
    lead = le::Load16(first);
  }
  return name->Grow(length, lead) ? LGV_OK : LGV_E_INVALID_SIZE;
}

}  // namespace

tResult BuildObjectName(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint64_t id, char16_t* buffer,
                        uint32_t bufferSize, uint32_t* length, uint32_t flagAdjustment, uint8_t* type) {
  if (buffer == nullptr && (bufferSize != 0 || (length == nullptr && type == nullptr))) return LGV_E_INVALID_ARG;
  if (dictionary == nullptr && id != 0) return LGV_E_OBJECT_NOT_FOUND;

  cNameAssembly name(buffer, bufferSize);
  cCycleGuard guard;
  bool first = true;
  uint32_t flags = 0;
  while (id != 0) {
    if (!guard.Visit(id)) return LGV_E_DAMAGED;
    uint32_t stored = 0;
    uint64_t parent = 0;
    uint8_t nameFlags = 0;
    uint8_t objectType = 0;
    // Without a name buffer the dictionary reports every named object as
    // "buffer too small"; the fields asked for are filled all the same.
    tResult r = dictionary->GetObjectInfo(id, nullptr, 0, &stored, &parent, &nameFlags, &objectType, nullptr);
    if (Failed(r) && r != LGV_E_BUFFER_TOO_SMALL) return r;
    if (first) flags = objtype::EffectiveFlags(objectType, flagAdjustment);

    if (objectType == objtype::REGISTRY_KEY ||
        (objectType == objtype::VOLUME_ROOT && (flags & objtype::FOLLOW_LINK_TO_VOLUME))) {
      const uint64_t link = LinkOf(dictionary, id);
      if (link != 0) {
        id = link;  // the object stands for this one and gives the name
        continue;
      }
    }

    if (first) {
      if (type != nullptr) *type = objectType;
      first = false;
      if (buffer == nullptr && length == nullptr) return LGV_OK;
    }

    r = (nameFlags & objrec::NAME_FLAG_UTF8) ? PrependUtf8Name(dictionary, helper, id, stored, &name)
                                             : PrependUtf16Name(dictionary, id, stored, &name);
    if (Failed(r)) return r;

    if (parent != 0 && name.Total() >= 2 && !IsSeparator(name.Lead())) {
      const uint8_t separator[2] = {objectType == objtype::REGISTRY_VALUE ? uint8_t('/') : uint8_t('\\'), 0};
      name.Prepend(separator, 2);
      if (!name.Grow(2, char16_t(separator[0]))) return LGV_E_INVALID_SIZE;
    }
    id = parent;
  }

  name.Terminate();
  if (length != nullptr) *length = static_cast<uint32_t>(name.Total());
  if (buffer != nullptr && bufferSize < name.Total()) return LGV_E_BUFFER_TOO_SMALL;
  return LGV_OK;
}

}  // namespace lgv
