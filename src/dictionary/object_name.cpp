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

// Copies and moves of name parts, left to the C library: a part is at most
// a few hundred bytes, which the library moves in a few vector loads, where
// the compiler's own expansion for a bounded size is a string instruction
// with a long start.
__attribute__((noinline)) void CopyPart(uint8_t* to, const void* from, size_t n) { std::memcpy(to, from, n); }
__attribute__((noinline)) void MovePart(uint8_t* to, const uint8_t* from, size_t n) { std::memmove(to, from, n); }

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
    MovePart(bytes_ + n, bytes_, static_cast<size_t>(keep));
  }
  void Prepend(const void* part, uint32_t n) {
    if (size_ == 0) return;
    MakeRoom(n);
    CopyPart(bytes_, part, std::min(n, size_));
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

// Bytes of stored name read with the record, in the same call: a longer
// name is read again on its own.
constexpr uint32_t NAME_SCRATCH = 512;

// One step's object: the fields of its record and, when it fits the
// scratch, its whole stored name.
struct cComponent {
  uint32_t stored = 0;  // bytes of stored name
  uint64_t parent = 0;
  uint8_t nameFlags = 0;
  uint8_t type = 0;
  bool haveName = false;  // bytes holds the whole stored name
  uint8_t bytes[NAME_SCRATCH];
};

// The record of id and, in the same read, its name when it fits. A name
// that cannot be read leaves haveName false: its failure is answered when
// the name is read again, so an object replaced by its link needs none.
tResult ReadComponent(cObjectDictionary* dictionary, uint64_t id, cComponent* c) {
  tResult r = dictionary->GetObjectInfo(id, c->bytes, sizeof c->bytes, &c->stored, &c->parent, &c->nameFlags, &c->type,
                                        nullptr);
  c->haveName = r == LGV_OK;
  if (r == LGV_OK || r == LGV_E_BUFFER_TOO_SMALL) return LGV_OK;
  // Without a name buffer the dictionary reports every named object as
  // "buffer too small"; the fields asked for are filled all the same.
  r = dictionary->GetObjectInfo(id, nullptr, 0, &c->stored, &c->parent, &c->nameFlags, &c->type, nullptr);
  return r == LGV_E_BUFFER_TOO_SMALL ? LGV_OK : r;
}

// The kept full name of the named object's parent, copied out while the
// dictionary's lock was held for the object's own record.
struct cParentCopy {
  uint64_t id = 0;  // 0: none
  uint32_t count = 0;
  char16_t units[cFullNameCache::MAX_UNITS];
};

// ReadComponent for the object named, and its parent's kept full name, under
// one hold of the lock: the record first, so that the kept name is on its way
// from memory while the object's own name is read.
tResult ReadNamedComponent(cObjectDictionary* dictionary, uint64_t id, cComponent* c, cParentCopy* copy) {
  cLockGuard guard(dictionary->Lock());
  copy->id = 0;
  tResult r = dictionary->GetObjectInfo(id, nullptr, 0, &c->stored, &c->parent, &c->nameFlags, &c->type, nullptr);
  if (Failed(r) && r != LGV_E_BUFFER_TOO_SMALL) return r;
  cFullNameCache& kept = dictionary->FullNameCache();
  kept.Prefetch(c->parent);
  r = ReadComponent(dictionary, id, c);
  const char16_t* units = nullptr;
  uint32_t count = 0;
  if (Succeeded(r) && c->parent != 0 && kept.Find(c->parent, &units, &count)) {
    copy->id = c->parent;
    copy->count = count;
    CopyPart(reinterpret_cast<uint8_t*>(copy->units), units, count * sizeof(char16_t));
  }
  return r;
}

// Puts an ASCII name of length bytes in front of the assembly, each byte
// one unit (what the UTF-8 conversion makes of it).
tResult PrependAsciiName(const uint8_t* ascii, uint32_t length, cNameAssembly* name) {
  char16_t wide[NAME_SCRATCH];
  for (uint32_t i = 0; i < length; ++i) wide[i] = ascii[i];
  name->Prepend(wide, 2 * length);
  return name->Grow(2 * length, wide[0]) ? LGV_OK : LGV_E_INVALID_SIZE;
}

bool IsAscii(const uint8_t* bytes, uint32_t length) {
  uint8_t any = 0;
  for (uint32_t i = 0; i < length; ++i) any |= bytes[i];
  return any < 0x80;
}

// Puts a UTF-8 stored name of length bytes in front of the assembly; known:
// the whole stored name when already read, else null.
tResult PrependUtf8Name(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint64_t id, uint32_t length,
                        const uint8_t* known, cNameAssembly* name) {
  if (length == 0) return LGV_OK;
  if (known != nullptr && IsAscii(known, length)) return PrependAsciiName(known, length, name);
  cHelperBlock stored(helper);
  const char* utf8 = reinterpret_cast<const char*>(known);
  if (utf8 == nullptr) {
    char* read = stored.Alloc(length);
    if (read == nullptr) return LGV_E_OUT_OF_MEMORY;
    tResult r = dictionary->GetObjectInfo(id, read, length, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (Failed(r)) return r;
    utf8 = read;
  }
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

// Puts the stored name of the component c of object id in front of the
// assembly.
tResult PrependName(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint64_t id, const cComponent& c,
                    cNameAssembly* name) {
  if (c.nameFlags & objrec::NAME_FLAG_UTF8)
    return PrependUtf8Name(dictionary, helper, id, c.stored, c.haveName ? c.bytes : nullptr, name);
  if (!c.haveName) return PrependUtf16Name(dictionary, id, c.stored, name);
  name->Prepend(c.bytes, c.stored);
  return name->Grow(c.stored, c.stored >= 2 ? le::Load16(c.bytes) : char16_t(0)) ? LGV_OK : LGV_E_INVALID_SIZE;
}

// Puts the full name the cache holds for id in front of the assembly;
// false when it holds none.
bool PrependCachedName(cObjectDictionary* dictionary, uint64_t id, cNameAssembly* name, tResult* r) {
  cLockGuard guard(dictionary->Lock());
  const char16_t* units = nullptr;
  uint32_t count = 0;
  if (!dictionary->FullNameCache().Find(id, &units, &count)) return false;
  name->Prepend(units, 2 * count);
  *r = name->Grow(2 * count, count > 0 ? units[0] : char16_t(0)) ? LGV_OK : LGV_E_INVALID_SIZE;
  return true;
}

// Whether an object of this type in a chain keeps the chain's names out of
// the cache: a link set on it later would change them.
constexpr bool MayGainLink(uint8_t type) { return type == objtype::REGISTRY_KEY || type == objtype::VOLUME_ROOT; }

// What the walk learns for the cache: the parent of the object named, and
// the bytes the object's own part (its component and separator) took.
struct cParentName {
  uint64_t parent = 0;
  uint64_t ownPart = 0;
  bool cacheable = true;   // no object of the chain may gain a link
  bool fromCache = false;  // the parent's name came whole from the cache
};

// Enters the parent's full name, the front of the whole name the buffer
// holds, when the walk may.
void StoreParentName(cObjectDictionary* dictionary, const cParentName& p, const cNameAssembly& name) {
  if (!p.cacheable || p.fromCache || p.parent == 0 || name.Total() > name.Size()) return;
  const uint64_t bytes = name.Total() - p.ownPart;
  if (bytes % 2 != 0) return;  // a UTF-16 name of odd length: not a whole number of units
  cLockGuard guard(dictionary->Lock());
  dictionary->FullNameCache().Store(p.parent, reinterpret_cast<const char16_t*>(name.Bytes()),
                                    static_cast<uint32_t>(bytes / 2));
}

// The bytes the object's own name takes in the name when it is plain:
// stored as UTF-16 of an even length, or as UTF-8 of at most NAME_SCRATCH
// bytes (plain when they turn out ASCII, one unit each); -1 for any other.
int64_t PlainNameBytes(const ObjectRecord& record) {
  const uint32_t stored = record.nameLength;
  if ((record.nameFlags & objrec::NAME_FLAG_UTF8) == 0) return stored % 2 == 0 ? stored : -1;
  return stored <= NAME_SCRATCH ? 2 * int64_t(stored) : -1;
}

// Reads a plain own name (PlainNameBytes) to `to`, widened; false when it
// cannot be read or its UTF-8 is not ASCII (the walk then handles it).
bool ReadPlainName(cObjectDictionary* dictionary, const ObjectRecord& record, char16_t* to)
    LGV_REQUIRES(dictionary->Lock()) {
  const uint32_t stored = record.nameLength;
  if (stored == 0) return true;
  if ((record.nameFlags & objrec::NAME_FLAG_UTF8) == 0)
    return Succeeded(dictionary->ReadStoredName(record, to, stored));
  uint8_t utf8[NAME_SCRATCH];
  if (Failed(dictionary->ReadStoredName(record, utf8, stored))) return false;
  // Widened while it is looked at, in one pass the compiler runs a vector
  // at a time; what it wrote of a name that is not ASCII is written over.
  uint8_t any = 0;
  for (uint32_t i = 0; i < stored; ++i) {
    any |= utf8[i];
    to[i] = utf8[i];
  }
  return any < 0x80;
}

// The common name in one hold of the lock: an object no link replaces,
// under a parent whose full name is kept, named into a buffer that holds it
// whole. One record read; the parent's kept units go to the front of the
// buffer once and the object's own name straight behind them and its
// separator, where the walk would move the name along as it grows. The same
// bytes, length and type as the walk; false (nothing reported) when the name
// is not of this kind, and the walk builds it, writing over what this left.
bool NameBesideKeptParent(cObjectDictionary* dictionary, uint64_t id, char16_t* buffer, uint32_t bufferSize,
                          uint32_t* length, uint8_t* type) {
  cLockGuard guard(dictionary->Lock());
  ObjectRecord record;
  if (Failed(dictionary->ReadObjectRecord(id, &record, false))) return false;
  if (record.parentId == 0 || MayGainLink(record.type)) return false;
  cFullNameCache& kept = dictionary->FullNameCache();
  kept.Prefetch(record.parentId);
  const int64_t ownBytes = PlainNameBytes(record);
  const char16_t* units = nullptr;
  uint32_t count = 0;
  // Room for the parent, a separator and the own name: the own name is read
  // in place before it is known whether it starts with a separator.
  if (ownBytes < 0 || !kept.Find(record.parentId, &units, &count) ||
      uint64_t(bufferSize) < 2 * uint64_t(count) + 2 + uint64_t(ownBytes))
    return false;
  // The kept units are on their way while the own name is read.
  for (uint32_t line = 0; line < 2 * count; line += 64)
    __builtin_prefetch(reinterpret_cast<const uint8_t*>(units) + line);
  char16_t* own = buffer + count + 1;
  if (!ReadPlainName(dictionary, record, own)) return false;
  uint32_t total = 2 * count + static_cast<uint32_t>(ownBytes);
  if (ownBytes >= 2 && !IsSeparator(own[0])) {
    own[-1] = record.type == objtype::REGISTRY_VALUE ? u'/' : u'\\';
    total += 2;
  } else if (ownBytes > 0) {
    MovePart(reinterpret_cast<uint8_t*>(own - 1), reinterpret_cast<const uint8_t*>(own), static_cast<size_t>(ownBytes));
  }
  CopyPart(reinterpret_cast<uint8_t*>(buffer), units, 2 * count);
  // The terminator's bytes where they fit, as the walk writes them.
  auto* bytes = reinterpret_cast<uint8_t*>(buffer);
  if (total < bufferSize) bytes[total] = 0;
  if (total + 1 < bufferSize) bytes[total + 1] = 0;
  if (length != nullptr) *length = total;
  if (type != nullptr) *type = record.type;
  return true;
}

}  // namespace

tResult BuildObjectName(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint64_t id, char16_t* buffer,
                        uint32_t bufferSize, uint32_t* length, uint32_t flagAdjustment, uint8_t* type) {
  if (buffer == nullptr && (bufferSize != 0 || (length == nullptr && type == nullptr))) return LGV_E_INVALID_ARG;
  if (dictionary == nullptr && id != 0) return LGV_E_OBJECT_NOT_FOUND;
  if (buffer != nullptr && id != 0 && NameBesideKeptParent(dictionary, id, buffer, bufferSize, length, type))
    return LGV_OK;

  cNameAssembly name(buffer, bufferSize);
  cCycleGuard guard;
  bool first = true;
  uint32_t flags = 0;
  cComponent c;
  cParentCopy copy;
  cParentName parent;
  while (id != 0) {
    if (!guard.Visit(id)) return LGV_E_DAMAGED;
    tResult r = LGV_OK;
    if (!first && copy.id != 0 && id == copy.id) {
      name.Prepend(copy.units, 2 * copy.count);
      if (!name.Grow(2 * copy.count, copy.count > 0 ? copy.units[0] : char16_t(0))) return LGV_E_INVALID_SIZE;
      parent.fromCache = true;
      break;
    }
    if (!first && PrependCachedName(dictionary, id, &name, &r)) {
      if (Failed(r)) return r;
      parent.fromCache = id == parent.parent;
      break;
    }
    r = first ? ReadNamedComponent(dictionary, id, &c, &copy) : ReadComponent(dictionary, id, &c);
    if (Failed(r)) return r;
    if (first) flags = objtype::EffectiveFlags(c.type, flagAdjustment);
    if (!first && MayGainLink(c.type)) parent.cacheable = false;

    if (c.type == objtype::REGISTRY_KEY ||
        (c.type == objtype::VOLUME_ROOT && (flags & objtype::FOLLOW_LINK_TO_VOLUME))) {
      const uint64_t link = LinkOf(dictionary, id);
      if (link != 0) {
        id = link;  // the object stands for this one and gives the name
        continue;
      }
    }

    const bool named = first;
    if (first) {
      if (type != nullptr) *type = c.type;
      first = false;
      if (buffer == nullptr && length == nullptr) return LGV_OK;
    }

    r = PrependName(dictionary, helper, id, c, &name);
    if (Failed(r)) return r;

    if (c.parent != 0 && name.Total() >= 2 && !IsSeparator(name.Lead())) {
      const uint8_t separator[2] = {c.type == objtype::REGISTRY_VALUE ? uint8_t('/') : uint8_t('\\'), 0};
      name.Prepend(separator, 2);
      if (!name.Grow(2, char16_t(separator[0]))) return LGV_E_INVALID_SIZE;
    }
    if (named) {
      parent.parent = c.parent;
      parent.ownPart = name.Total();
    }
    id = c.parent;
  }

  StoreParentName(dictionary, parent, name);
  name.Terminate();
  if (length != nullptr) *length = static_cast<uint32_t>(name.Total());
  if (buffer != nullptr && bufferSize < name.Total()) return LGV_E_BUFFER_TOO_SMALL;
  return LGV_OK;
}

}  // namespace lgv
