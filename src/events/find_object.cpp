#include "events/find_object.h"

#include <memory>

#include "dictionary/name_hash.h"
#include "dictionary/name_roots.h"
#include "dictionary/object_dictionary.h"
#include "dictionary/object_types.h"
#include "events/event_database.h"
#include "events/root_link.h"
#include "events/segment_files.h"

namespace lgv {

namespace {

constexpr uint32_t SMALL_UTF8 = 512;  // UTF-8 forms up to this size are converted on the stack

inline bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }
inline bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Returns the helper's scratch block when the stack did not suffice.
class cScratch {
 public:
  explicit cScratch(cLogvaneHelper* helper) : helper_(helper) {}
  ~cScratch() {
    if (block_ != nullptr) helper_->Free(block_);
  }
  cScratch(const cScratch&) = delete;
  cScratch& operator=(const cScratch&) = delete;
  char* Get(uint32_t size) {
    if (size <= sizeof small_) return small_;
    block_ = static_cast<char*>(helper_->Alloc(size));
    return block_;
  }

 private:
  cLogvaneHelper* helper_;
  char* block_ = nullptr;
  char small_[SMALL_UTF8 + 8];
};

cObjectDictionary* DictionaryOf(cSegment* segment, bool useLookup) {
  return useLookup ? segment->lookupDictionary : segment->ownDictionary;
}

}  // namespace

tResult FindOrCreateByName(cObjectDictionary* dictionary, cLogvaneHelper* helper, uint32_t type, uint32_t flags,
                           const char16_t* name, uint32_t length, uint64_t parentId, bool create, uint64_t* id) {
  if (id != nullptr) *id = 0;
  if (dictionary == nullptr) return LGV_E_CANNOT_OPEN;
  if (name == nullptr) {
    if (length != 0 || parentId != 0 || id == nullptr || !create) return LGV_E_INVALID_ARG;
    cLockGuard guard(dictionary->Lock());
    return dictionary->AppendObjectRecord(nullptr, 0, 0, 0, static_cast<uint8_t>(flags), static_cast<uint8_t>(type),
                                          id);
  }
  if (length == 0 || id == nullptr) return LGV_E_INVALID_ARG;

  cLockGuard guard(dictionary->Lock());
  // A name met before needs no hash: its object exists and keeps its id.
  const bool fold = (flags & objtype::FOLD_CASE) != 0;
  if (dictionary->NameCache().Find(parentId, type, fold, name, length, id)) return LGV_OK;
  uint64_t parentHash = 0;
  if (parentId != 0) {
    parentHash = dictionary->GetObjectHash(parentId);
    if (parentHash == 0) return LGV_E_OBJECT_NOT_FOUND;
  }
  uint64_t hash = ComputeNameHash(helper, type, parentHash, flags, name, length);
  if (hash == 0) return LGV_E_HASH_ZERO;

  // A lookup needs only the hash: the stored form matters to creation.
  if (!create) {
    const tResult found = dictionary->Find(hash, id);
    if (Succeeded(found)) dictionary->NameCache().Store(parentId, type, fold, name, length, *id);
    return found;
  }

  const void* stored = name;
  uint32_t storedLength = length;
  cScratch scratch(helper);
  uint32_t utf8Length = 0;
  // The conversion takes whole units: a name of an odd number of bytes
  // would lose its last byte in UTF-8, so it is stored as given.
  if ((flags & objtype::STORE_NAME_UTF8) && helper != nullptr && length % 2 == 0 &&
      helper->WideToUtf8(name, length, nullptr, 0, &utf8Length) && utf8Length > 0 && utf8Length < length) {
    char* utf8 = scratch.Get(utf8Length + 8);
    if (utf8 == nullptr) return LGV_E_OUT_OF_MEMORY;
    uint32_t written = 0;
    if (!helper->WideToUtf8(name, length, utf8, utf8Length + 8, &written)) return LGV_E_UTF8_CONVERSION;
    stored = utf8;
    storedLength = utf8Length;
  } else {
    flags &= ~objtype::STORE_NAME_UTF8;
  }

  const tResult made = dictionary->FindOrInsert(hash, parentId, static_cast<uint8_t>(flags), static_cast<uint8_t>(type),
                                                stored, storedLength, id);
  if (Succeeded(made)) dictionary->NameCache().Store(parentId, type, fold, name, length, *id);
  return made;
}

tResult FindOrCreateByName(cSegment* segment, bool useLookup, uint32_t type, uint32_t flags, const char16_t* name,
                           uint32_t length, uint64_t parentId, bool create, uint64_t* id) {
  if (id != nullptr) *id = 0;
  if (segment == nullptr) return LGV_E_INVALID_ARG;
  return FindOrCreateByName(DictionaryOf(segment, useLookup), segment->helper, type, flags, name, length, parentId,
                            create, id);
}

tResult FindObjectPath(cSegment* segment, bool useLookup, uint32_t type, uint32_t flagAdjustment, const char16_t* name,
                       int32_t length, bool create, uint64_t parentId, uint64_t* id) {
  if (id != nullptr) *id = 0;
  if (segment == nullptr) return LGV_E_INVALID_ARG;
  // The shared dictionary needs none of the segment's files.
  const bool shared = useLookup && UsesSharedLookup(segment);
  if (!segment->open && !shared && Failed(OpenSegment(segment))) return LGV_E_CANNOT_OPEN;
  if (id == nullptr) return LGV_E_INVALID_ARG;
  type &= 0xFF;
  uint32_t flags = objtype::EffectiveFlags(type, flagAdjustment);

  if (length == 0 && create) return FindOrCreateByName(segment, useLookup, type, flags, nullptr, 0, parentId, true, id);
  if (name == nullptr) return LGV_E_INVALID_ARG;
  uint32_t bytes = 0;
  if (length == -2 || length == 0) {
    uint32_t units = 0;
    while (name[units] != 0 && units < 0x7FFFFFFF / 2) ++units;
    bytes = 2 * units;
  } else if (length == -1) {
    const auto* p = reinterpret_cast<const uint8_t*>(name);
    while (p[bytes] != 0 && bytes < 0x7FFFFFFF) ++bytes;
  } else if (length < 0) {
    return LGV_E_INVALID_ARG;
  } else {
    bytes = static_cast<uint32_t>(length);
  }

  if (!(flags & objtype::SPLIT_PATH))
    return FindOrCreateByName(segment, useLookup, type, flags, name, bytes, parentId, create, id);

  const uint32_t n = bytes / 2;
  uint64_t current = 0;
  tResult result = LGV_E_UNSPECIFIED;
  uint32_t pos = 0;
  if (parentId != 0) {
    current = parentId;
  } else {
    uint32_t prefix = 0;
    uint32_t rootLength = 0;
    uint32_t rootType = 0;
    if (type == objtype::REGISTRY_KEY || type == objtype::REGISTRY_VALUE) {
      rootLength = HiveRootLength(name, n);
      rootType = objtype::HIVE_ROOT;
    } else {
      rootLength = VolumeRootLength(name, n);
      rootType = objtype::VOLUME_ROOT;
      if (rootLength == 0) {
        prefix = n > 0 && name[0] == u'\\' && HasLongPathPrefix(name, n) ? 4 : 0;
        rootLength = UncRootLength(name + prefix, n - prefix);
        rootType = objtype::UNC_ROOT;
        if (rootLength == 0 && n - prefix >= 2 && name[prefix + 1] == u':' && IsAsciiLetter(name[prefix])) {
          rootLength = 2;
          rootType = objtype::DRIVE_ROOT;
        }
      }
    }
    if (rootLength == 0) {
      pos = prefix;
    } else {
      // The root is created even by a lookup: roots are few and shared.
      // An inspection writes nothing, so there a missing root is a name
      // that names nothing: not found, rather than a refused write.
      flags |= objtype::FOLD_CASE;
      const bool makeRoot = create || !HelperIsReadOnly(segment->helper);
      result =
          FindOrCreateByName(segment, useLookup, rootType, flags, name + prefix, 2 * rootLength, 0, makeRoot, &current);
      if (Failed(result)) return result;
      current = FollowRootLink(segment, current, flags);
      pos = prefix + rootLength;
    }
  }

  while (pos < n) {
    while (pos < n && IsSeparator(name[pos])) ++pos;
    if (pos == n) break;
    uint32_t end = pos;
    while (end < n && !IsSeparator(name[end])) ++end;
    bool last = end == n;
    // A component after a slash keeps the slash as its first unit.
    if (pos > 0 && name[pos - 1] == u'/') --pos;
    uint32_t componentType = last ? type : objtype::ParentType(type);
    uint64_t next = 0;
    result = FindOrCreateByName(segment, useLookup, componentType, flags, name + pos, 2 * (end - pos), current, create,
                                &next);
    if (Failed(result)) {
      if (id != nullptr) *id = 0;
      return result;
    }
    current = next;
    pos = end;
  }
  if (id != nullptr) *id = current;
  return result;
}

}  // namespace lgv
