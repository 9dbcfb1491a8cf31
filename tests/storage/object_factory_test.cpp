// The runtime object factory beneath the data source: construction failures
// are traced at level 300 and come back as codes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/data_source_al_file.h"
#include "storage/object_factory.h"

namespace lgvtest {
namespace {

// Keeps each trace as its level, a space and the text, so one string comparison checks both.
struct Tracer final : tessel::iRuntimeTracer {
  void Trace(uint32_t level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
  std::vector<std::string> lines;
};

// Blocks come from operator new and go back through operator delete; while exhausted is set, Alloc
// answers null as if memory had run out.
struct Allocator final : tessel::iRuntimeAllocator {
  void* Alloc(size_t size) override { return exhausted ? nullptr : ::operator new(size); }
  void Free(void* block) override { ::operator delete(block); }
  bool exhausted = false;
};

// A service whose pointer is still null is answered as not found, so a test takes one away simply
// by not setting it.
struct Locator final : tessel::iServiceLocator {
  tessel::tResult Query(uint32_t iid, void** out) override {
    *out = iid == tessel::IID_RUNTIME_TRACER      ? static_cast<void*>(tracer)
           : iid == tessel::IID_RUNTIME_ALLOCATOR ? static_cast<void*>(allocator)
                                                  : nullptr;
    return *out != nullptr ? 0 : lgv::LGV_E_NOT_FOUND;
  }
  Tracer* tracer = nullptr;
  Allocator* allocator = nullptr;
};

// Only the service locator is real; the other calls are stubs.
struct FakeRoot final : tessel::iRoot {
  tessel::iObj* Obj() override { return nullptr; }
  tessel::tResult ResolveImportTable(uint32_t, tessel::ImportEntry*, uint32_t) override { return 0; }
  tessel::tResult ResolveFunction(uint32_t, uint32_t, void**) override { return lgv::LGV_E_NOT_FOUND; }
  tessel::tResult RegisterInterface(uint32_t, uint32_t, tessel::tCreateCallback) override { return 0; }
  tessel::tResult QueryService(uint32_t id, void** out) override {
    *out = id == tessel::SERVICE_LOCATOR ? &locator : nullptr;
    return *out != nullptr ? 0 : lgv::LGV_E_NOT_FOUND;
  }
  Locator locator;
};

TEST(LocatorObjectFactory, ConstructionFailuresAreTracedAndReported) {
  Tracer tracer;
  Allocator allocator;
  FakeRoot root;
  root.locator.tracer = &tracer;

  qel::LocatorObjectFactory factory;
  // The tracer is already found by then, so even this early failure leaves a line.
  EXPECT_EQ(factory.Bind(&root), lgv::LGV_E_NOT_FOUND);  // no allocator
  ASSERT_EQ(tracer.lines.size(), 1u);
  // rfind from position 0 tests for a prefix; what follows it is left open.
  EXPECT_EQ(tracer.lines[0].rfind("300 Exception during object construction: ", 0), 0u) << tracer.lines[0];

  root.locator.allocator = &allocator;
  allocator.exhausted = true;
  // Bind succeeds with the exhausted allocator, so running out of memory shows only in Create.
  ASSERT_EQ(factory.Bind(&root), 0);
  qel::DataSource_alFile* made = nullptr;
  EXPECT_EQ(factory.Create(&made, static_cast<lgv::alFile*>(nullptr)), lgv::LGV_E_OUT_OF_MEMORY);
  EXPECT_EQ(made, nullptr);
  ASSERT_EQ(tracer.lines.size(), 2u);
  EXPECT_EQ(tracer.lines[1], "300 Exception during object construction: out of memory");

  allocator.exhausted = false;
  // The same factory works again once memory is back: a failed Create does not spoil the binding.
  ASSERT_EQ(factory.Create(&made, static_cast<lgv::alFile*>(nullptr)), 0);
  // 0 means the last reference is gone.
  EXPECT_EQ(made->Release(), 0u);  // memory back to the allocator (ASan checks the pairing)
}

}  // namespace
}  // namespace lgvtest
