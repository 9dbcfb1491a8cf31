#include "tessel/struct_serializer.h"

#include <cstring>

#include "logvane/result.h"
#include "tessel/struct_format.h"
#include "tessel/struct_types.h"

namespace tessel::host {

using namespace logvane;
namespace fmt = structfmt;

namespace {

// The face and registered type of a structure object; null type when obj is
// not one of ours.
struct Resolved {
  iStruct* face = nullptr;
  const StructType* type = nullptr;
};

// An object without the structure face gives LGV_E_INVALID_ARG; one whose type id is not
// registered gives LGV_E_INVALID_TYPE. The size comparison matters because later code applies the
// table's offsets straight to Fields().
tResult Resolve(iObj* obj, Resolved* out) {
  if (obj == nullptr) return LGV_E_INVALID_ARG;
  out->face = static_cast<iStruct*>(obj->QueryFace(IID_STRUCT));
  if (out->face == nullptr) return LGV_E_INVALID_ARG;
  out->type = FindStructType(out->face->TypeId());
  // A face claiming a known type must have that type's layout.
  if (out->type == nullptr || out->face->FieldsSize() != out->type->fieldsSize) return LGV_E_INVALID_TYPE;
  return LGV_OK;
}

// Shifting fixes the byte order whatever the machine's own is: 0x01020304 is stored as 04 03 02
// 01. Working by bytes also means p needs no alignment, which matters because entries follow one
// another without padding.
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Get32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t Get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

HostArray LoadArray(const uint8_t* fields, const StructField& f) {
  HostArray a;
  std::memcpy(&a, fields + f.offset, sizeof a);
  return a;
}

// Bytes of one field's entry; false when the field is not in a state that
// can be written (an array that is not whole 64-bit values, or has no
// elements for the bytes it claims).
bool EntrySize(const uint8_t* fields, const StructField& f, uint64_t* bytes) {
  switch (f.kind) {
    case fmt::FIELD_U32: *bytes = fmt::KIND_SIZE + 4; return true;
    case fmt::FIELD_U64: *bytes = fmt::KIND_SIZE + 8; return true;
    case fmt::FIELD_BYTES:
    case fmt::FIELD_ARRAY64: {
      HostArray a = LoadArray(fields, f);
      if (a.elements == nullptr && a.bytesUsed != 0) return false;
      if (f.kind == fmt::FIELD_ARRAY64 && a.bytesUsed % 8 != 0) return false;
      *bytes = uint64_t{fmt::KIND_SIZE} + fmt::LENGTH_SIZE + a.bytesUsed;
      return true;
    }
  }
  return false;
}

// A field read from a buffer, not yet stored into the target.
struct Parsed {
  // Holds both scalar kinds; a 32-bit value is widened here and narrowed again without loss when
  // stored.
  uint64_t scalar = 0;
  // Null elements mean that no block was allocated for this field, which is what FreeParsed tests.
  HostArray array{nullptr, 0, 0};
};

// owner must be the object whose Alloc made the blocks. Entries that were skipped or not reached
// still hold null, so the full field count can be passed after a failure at any point.
void FreeParsed(iObj* owner, Parsed* parsed, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (parsed[i].array.elements != nullptr) (void)owner->Free(parsed[i].array.elements);
}

}  // namespace

tResult SerializeStructObject(iObj* source, void* buffer, uint32_t size, int32_t fields, uint32_t version,
                              uint32_t* needed) {
  if (needed != nullptr) *needed = 0;
  Resolved s;
  tResult r = Resolve(source, &s);
  if (r < 0) return r;
  if (version != fmt::VERSION) return LGV_E_INVALID_VERSION;
  if (buffer == nullptr && size != 0) return LGV_E_INVALID_ARG;
  // Bits beyond the type's fields are dropped, so -1 selects every field. The header stores this
  // reduced mask, which the reader needs because it rejects unknown bits.
  const uint32_t mask = static_cast<uint32_t>(fields) & s.type->AllFields();
  const auto* base = static_cast<const uint8_t*>(s.face->Fields());

  // For a test blob with all fields and 5 bytes of data, this gives 20 + 5 + 9 + (5 + 5) = 44.
  uint64_t total = fmt::HEADER_SIZE;
  for (uint32_t i = 0; i < s.type->fieldCount; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    uint64_t bytes = 0;
    if (!EntrySize(base, s.type->fields[i], &bytes)) return LGV_E_INVALID_STATE;
    total += bytes;
  }
  if (total > 0xFFFFFFFFull) return LGV_E_INVALID_SIZE;
  // Set before the size test, so a caller can pass a null buffer with size 0, get
  // LGV_E_BUFFER_TOO_SMALL and learn the size to allocate.
  if (needed != nullptr) *needed = static_cast<uint32_t>(total);
  if (size < total) return LGV_E_BUFFER_TOO_SMALL;

  auto* out = static_cast<uint8_t*>(buffer);
  std::memcpy(out + fmt::OFFSET_MAGIC, fmt::MAGIC, sizeof fmt::MAGIC);
  Put32(out + fmt::OFFSET_VERSION, fmt::VERSION);
  Put32(out + fmt::OFFSET_TYPE, s.type->id);
  Put32(out + fmt::OFFSET_MASK, mask);
  Put32(out + fmt::OFFSET_TOTAL, static_cast<uint32_t>(total));
  uint8_t* p = out + fmt::HEADER_SIZE;
  // The fields must be visited in the same order and with the same mask as in the measuring pass.
  // EntrySize has already ruled out null elements with a nonzero size and arrays that are not
  // whole 64-bit values.
  for (uint32_t i = 0; i < s.type->fieldCount; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const StructField& f = s.type->fields[i];
    *p++ = f.kind;
    switch (f.kind) {
      case fmt::FIELD_U32: {
        uint32_t v;
        std::memcpy(&v, base + f.offset, 4);
        Put32(p, v);
        p += 4;
        break;
      }
      case fmt::FIELD_U64: {
        uint64_t v;
        std::memcpy(&v, base + f.offset, 8);
        Put64(p, v);
        p += 8;
        break;
      }
      case fmt::FIELD_BYTES: {
        HostArray a = LoadArray(base, f);
        Put32(p, a.bytesUsed);
        p += 4;
        if (a.bytesUsed != 0) std::memcpy(p, a.elements, a.bytesUsed);
        p += a.bytesUsed;
        break;
      }
      case fmt::FIELD_ARRAY64: {
        HostArray a = LoadArray(base, f);
        // The entry stores a count of values, not bytes: 24 bytes used are written as 3.
        uint32_t count = a.bytesUsed / 8;
        Put32(p, count);
        p += 4;
        for (uint32_t k = 0; k < count; ++k, p += 8) {
          uint64_t v;
          std::memcpy(&v, a.elements + 8 * k, 8);
          Put64(p, v);
        }
        break;
      }
    }
  }
  return LGV_OK;
}

namespace {

// Checks the fixed header against the buffer and the target's type; on
// success *total is the stated length (<= size) and *mask the fields present.
tResult CheckHeader(const Resolved& t, const uint8_t* in, uint32_t size, uint32_t* total, uint32_t* mask) {
  if (size < fmt::HEADER_SIZE) return LGV_E_INVALID_ARG;
  if (std::memcmp(in + fmt::OFFSET_MAGIC, fmt::MAGIC, sizeof fmt::MAGIC) != 0) return LGV_E_INVALID_SIGNATURE;
  if (Get32(in + fmt::OFFSET_VERSION) != fmt::VERSION) return LGV_E_INVALID_VERSION;
  *total = Get32(in + fmt::OFFSET_TOTAL);
  if (*total < fmt::HEADER_SIZE) return LGV_E_INVALID_SIGNATURE;
  if (*total > size) return LGV_E_INVALID_ARG;  // cut short: the data goes on past what we were given
  if (Get32(in + fmt::OFFSET_TYPE) != t.type->id) return LGV_E_INVALID_TYPE;
  *mask = Get32(in + fmt::OFFSET_MASK);
  if ((*mask & ~t.type->AllFields()) != 0) return LGV_E_INVALID_SIGNATURE;
  return LGV_OK;
}

// Reads one field's value at *pos into *out. Every read is checked against
// total; an array's block is allocated from target and owned by *out until
// it is applied or freed.
tResult ParseField(iObj* target, const StructField& f, const uint8_t* in, uint32_t total, uint32_t* pos, Parsed* out) {
  auto left = [&]() { return total - *pos; };
  if (left() < fmt::KIND_SIZE || in[*pos] != f.kind) return LGV_E_INVALID_SIGNATURE;
  *pos += fmt::KIND_SIZE;
  switch (f.kind) {
    case fmt::FIELD_U32:
      if (left() < 4) return LGV_E_INVALID_SIGNATURE;
      out->scalar = Get32(in + *pos);
      *pos += 4;
      return LGV_OK;
    case fmt::FIELD_U64:
      if (left() < 8) return LGV_E_INVALID_SIGNATURE;
      out->scalar = Get64(in + *pos);
      *pos += 8;
      return LGV_OK;
    case fmt::FIELD_BYTES:
    case fmt::FIELD_ARRAY64: break;
    default: return LGV_OK;
  }
  if (left() < fmt::LENGTH_SIZE) return LGV_E_INVALID_SIGNATURE;
  const uint32_t n = Get32(in + *pos);
  *pos += fmt::LENGTH_SIZE;
  const uint64_t bytes = f.kind == fmt::FIELD_BYTES ? uint64_t{n} : uint64_t{n} * 8;
  if (bytes > left()) return LGV_E_INVALID_SIGNATURE;
  if (bytes != 0) {
    void* block = nullptr;
    const tResult r = target->Alloc(static_cast<size_t>(bytes), &block);
    if (r < 0) return r;
    auto* dst = static_cast<uint8_t*>(block);
    if (f.kind == fmt::FIELD_BYTES) {
      std::memcpy(dst, in + *pos, n);
    } else {
      for (uint32_t k = 0; k < n; ++k) {
        uint64_t v = Get64(in + *pos + 8 * k);
        std::memcpy(dst + 8 * k, &v, 8);
      }
    }
    out->array = HostArray{dst, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes)};
  }
  *pos += static_cast<uint32_t>(bytes);
  return LGV_OK;
}

// Stores the parsed values into the target's fields; an array replaces (and
// frees) the one the field held. Nothing here can fail, so a target is
// changed either wholly or not at all.
void ApplyParsed(iObj* target, const Resolved& t, uint32_t mask, Parsed* parsed) {
  auto* base = static_cast<uint8_t*>(t.face->Fields());
  for (uint32_t i = 0; i < t.type->fieldCount; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    const StructField& f = t.type->fields[i];
    switch (f.kind) {
      case fmt::FIELD_U32: {
        uint32_t v = static_cast<uint32_t>(parsed[i].scalar);
        std::memcpy(base + f.offset, &v, 4);
        break;
      }
      case fmt::FIELD_U64: std::memcpy(base + f.offset, &parsed[i].scalar, 8); break;
      case fmt::FIELD_BYTES:
      case fmt::FIELD_ARRAY64: {
        HostArray old = LoadArray(base, f);
        if (old.elements != nullptr) (void)target->Free(old.elements);
        std::memcpy(base + f.offset, &parsed[i].array, sizeof(HostArray));
        break;
      }
    }
  }
}

}  // namespace

tResult DeserializeStructObject(iObj* target, const void* buffer, uint32_t size) {
  Resolved t;
  tResult r = Resolve(target, &t);
  if (r < 0) return r;
  if (buffer == nullptr) return LGV_E_INVALID_ARG;
  const auto* in = static_cast<const uint8_t*>(buffer);
  uint32_t total = 0;
  uint32_t mask = 0;
  r = CheckHeader(t, in, size, &total, &mask);
  if (r < 0) return r;

  // Parse every field before touching the target, so that damaged input
  // leaves it as it was.
  Parsed parsed[fmt::MAX_FIELDS];
  const uint32_t count = t.type->fieldCount;
  uint32_t pos = fmt::HEADER_SIZE;
  for (uint32_t i = 0; i < count && r >= 0; ++i) {
    if ((mask & (1u << i)) != 0) r = ParseField(target, t.type->fields[i], in, total, &pos, &parsed[i]);
  }
  // Bytes inside the stated length that no field accounts for: damaged.
  if (r >= 0 && pos != total) r = LGV_E_INVALID_SIGNATURE;
  if (r < 0) {
    FreeParsed(target, parsed, count);
    return r;
  }
  ApplyParsed(target, t, mask, parsed);
  return LGV_OK;
}

}  // namespace tessel::host
