#include "storage/data_source_al_file.h"

#include "host/host_facade.h"

namespace qel {
namespace {

// The host transfers at most 4 GiB - 1 at once: a larger range moves short.
inline uint32_t TransferSize(const ByteRange& range) {
  // A 5 GiB range is capped to 0xFFFFFFFF bytes, so even a successful move ends short and the
  // caller has to go on from range.end.
  uint64_t n = static_cast<uint64_t>(range.end - range.begin);
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

inline bool ValidRange(const ByteRange& range) { return range.begin != nullptr && range.end >= range.begin; }

// Moves the bytes of range through move(size, &moved); range.end is left
// after what moved, also when the move fails part way.
template <typename Move>
tResult Transfer(ByteRange& range, Move&& move) {
  if (!ValidRange(range)) {
    range.end = range.begin;
    return lgv::LGV_E_UNEXPECTED;
  }
  uint32_t moved = 0;
  bool ok = move(TransferSize(range), &moved);
  range.end = range.begin + moved;
  return ok ? lgv::LGV_OK : lgv::LGV_E_UNEXPECTED;
}

}  // namespace

uint32_t DataSource_alFile::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t DataSource_alFile::Release() {
  // The release half publishes this thread's writes; the acquire half lets the last holder see the
  // others' before it destroys.
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // Read before the destructor ends the life of runtime_, as Free still needs it.
    tessel::iRuntimeAllocator* allocator = runtime_.allocator;
    this->~DataSource_alFile();
    allocator->Free(this);
  }
  return left;
}

tResult DataSource_alFile::QueryInterface(uint32_t iid, void** out) {
  if (out == nullptr) return lgv::LGV_E_INVALID_ARG;
  if (iid == IID_IOBJECT || iid == IID_IDATASOURCE) {
    AddRef();
    *out = static_cast<IDataSource*>(this);
    return lgv::LGV_OK;
  }
  *out = nullptr;
  return lgv::LGV_E_NO_INTERFACE;
}

tResult DataSource_alFile::Read(uint64_t offset, ByteRange& range) {
  return Transfer(range,
                  [&](uint32_t size, uint32_t* moved) { return file_->ReadAt(offset, range.begin, size, moved); });
}

tResult DataSource_alFile::Write(uint64_t offset, ByteRange& range) {
  return Transfer(range,
                  [&](uint32_t size, uint32_t* moved) { return file_->WriteAt(offset, range.begin, size, moved); });
}

tResult DataSource_alFile::Flush() { return file_->Flush() ? lgv::LGV_OK : lgv::LGV_E_UNEXPECTED; }

tResult DataSource_alFile::GetSize(uint64_t* size) {
  return file_->GetSize(size) ? lgv::LGV_OK : lgv::LGV_E_UNEXPECTED;
}

tResult DataSource_alFile::SetSize(uint64_t size) { return file_->SetSize(size) ? lgv::LGV_OK : lgv::LGV_E_UNEXPECTED; }

tResult DataSource_alFile::Make(lgv::alFile* file, IDataSource** out) {
  if (file == nullptr || out == nullptr) return lgv::LGV_E_INVALID_ARG;
  LocatorObjectFactory factory;
  tResult r = factory.Bind(lgv::host::Root());
  if (r < 0) return r;
  DataSource_alFile* made = nullptr;
  r = factory.Create(&made, file);
  if (r < 0) return r;
  void* face = nullptr;
  // The count goes from 1 to 2 here and back to 1 below; if the query fails, the Release drops it
  // to 0 and frees the object.
  r = made->QueryInterface(IID_IDATASOURCE, &face);
  made->Release();  // the creation reference; the interface holds its own
  if (r < 0) return r;
  *out = static_cast<IDataSource*>(face);
  return lgv::LGV_OK;
}

}  // namespace qel
