// DataSource_alFile: the qel::IDataSource over an alFile record.
//
// Made by the runtime object factory, with reference count 1 (atomic). It
// does not own its alFile: the cStoreFile does, and releases the source
// first. Transfers pass a moved count to the alFile, so a read at or past
// the end, or of an empty range, fails with end = begin, and a short read
// succeeds with end short of the requested end.
#pragma once

#include <atomic>

#include "storage/al_file.h"
#include "storage/data_source.h"
#include "storage/object_factory.h"

namespace qel {

class DataSource_alFile final : public IDataSource {
 public:
  DataSource_alFile(const RuntimeRoot& runtime, lgv::alFile* file) : runtime_(runtime), file_(file) {}

  uint32_t AddRef() override;
  uint32_t Release() override;
  tResult QueryInterface(uint32_t iid, void** out) override;
  tResult Read(uint64_t offset, ByteRange& range) override;
  tResult Write(uint64_t offset, ByteRange& range) override;
  tResult Flush() override;
  tResult GetSize(uint64_t* size) override;
  tResult SetSize(uint64_t size) override;

  // Makes a data source over file through the runtime factory and returns
  // its IDataSource (one reference). The factory's code on failure.
  [[nodiscard]] static tResult Make(lgv::alFile* file, IDataSource** out);

 private:
  ~DataSource_alFile() = default;

  RuntimeRoot runtime_;
  lgv::alFile* file_;  // not owned
  std::atomic<uint32_t> refs_{1};
};

}  // namespace qel
