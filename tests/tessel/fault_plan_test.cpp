/*
 * Makes chosen host calls fail on purpose and checks which call fails, with what code, and what
 * still works afterwards. A test sets a plan naming a scope and a call number, then drives the
 * host through the HostTest helpers and compares results with the shared call counter. The plan
 * and counter belong to the host layer, not to the fixture, and setting or clearing a plan starts
 * the count again. Calls made between setting a plan and the expected failure therefore matter if
 * they are in its scope.
 */
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using tessel::host::FaultPlan;

class FaultPlanTest : public HostTest {
 protected:
  // One counted call per use: only Alloc's result is returned, and the Free that keeps long loops
  // from piling up memory is not counted.
  bool AllocOk() {
    void* p = nullptr;
    tessel::tResult r = obj()->Alloc(16, &p);
    (void)obj()->Free(p);
    return r == 0;
  }
  // Builds a whole new plan each time, so nothing carries over from the last one. failAt counts
  // from 1.
  static void Plan(uint64_t failAt, uint32_t scope, bool forever = false, int error = EIO, bool shortTransfer = false) {
    FaultPlan p;
    p.failAt = failAt;
    p.scope = scope;
    p.forever = forever;
    p.error = error;
    p.shortTransfer = shortTransfer;
    tessel::host::SetFaultPlan(p);
  }
};

TEST_F(FaultPlanTest, OnceOrForever) {
  struct Case {
    bool forever;
    // With failAt 3, calls 1 and 2 pass and call 3 fails; calls 4 and 5 then pass for a single
    // fault and fail for a lasting one.
    std::vector<bool> ok;
  } cases[] = {{false, {true, true, false, true, true}}, {true, {true, true, false, false, false}}};
  for (const Case& c : cases) {
    Plan(3, FaultPlan::MEMORY, c.forever);
    // In the second round this also shows that a new plan forgets the fault injected by the one
    // before.
    EXPECT_FALSE(tessel::host::FaultInjected());
    for (size_t i = 0; i < c.ok.size(); ++i) EXPECT_EQ(AllocOk(), c.ok[i]) << "call " << i + 1;
    EXPECT_TRUE(tessel::host::FaultInjected());
    EXPECT_EQ(tessel::host::HostCallCount(), c.ok.size());  // Free is not counted
  }
  tessel::host::ClearFaultPlan();
  EXPECT_FALSE(tessel::host::FaultInjected());
  EXPECT_TRUE(AllocOk());
  EXPECT_EQ(tessel::host::HostCallCount(), 1u);  // without a plan every call counts
}

TEST_F(FaultPlanTest, OnlyCallsInScopeCountAndFail) {
  Plan(1, FaultPlan::FILE_IO);
  EXPECT_TRUE(AllocOk());
  tessel::iObj* s = NewString(u"not counted");
  EXPECT_EQ(tessel::host::HostCallCount(), 0u);
  (void)s->Close();
  tessel::iObj* f = nullptr;
  // Opening belongs to another scope, so the first GetSize below is call 1 and takes the fault.
  ASSERT_EQ(OpenFile(dir_.str() + "/f.dat", true, true, &f), 0);
  uint64_t size = 0;
  EXPECT_EQ(File(f)->GetSize(&size), logvane::LGV_E_MEDIA_ERROR);  // EIO
  EXPECT_EQ(File(f)->GetSize(&size), 0);
  EXPECT_EQ(tessel::host::HostCallCount(), 2u);
  (void)f->Close();

  // Objects: string operations and properties are in scope.
  Plan(2, FaultPlan::OBJECTS, false, ENOMEM);
  tessel::iObj* t = nullptr;
  ASSERT_EQ(obj()->CreateChild(tessel::IID_STRING, 0, &t), 0);  // call 1
  auto* face = static_cast<tessel::iString*>(t->QueryFace(tessel::IID_STRING));
  EXPECT_EQ(face->SetText(u"x", 2, tessel::CP_UTF16, 0), logvane::LGV_E_OUT_OF_MEMORY);  // call 2
  EXPECT_EQ(face->SetText(u"x", 2, tessel::CP_UTF16, 0), 0);
  (void)t->Close();

  // Import functions.
  Plan(1, FaultPlan::FUNCTIONS, false, EACCES);
  // Looking the function up does not use up the fault; the first call through the pointer does.
  auto cmp = Function<tessel::tCompareTextFn>(tessel::COMPONENT_TEXT, tessel::FN_COMPARE_TEXT);
  EXPECT_EQ(cmp(u"a", u"a", tessel::CP_UTF16, 0), logvane::LGV_E_ACCESS_DENIED);
  EXPECT_EQ(cmp(u"a", u"a", tessel::CP_UTF16, 0), 0);
}

TEST_F(FaultPlanTest, FileOpenFailsWithThePlansErrno) {
  struct Case {
    int error;
    tessel::tResult code;
  } cases[] = {{EMFILE, logvane::LGV_E_INSUFFICIENT_RESOURCES},
               {ENFILE, logvane::LGV_E_INSUFFICIENT_RESOURCES},
               {ENOMEM, logvane::LGV_E_OUT_OF_MEMORY},
               {EACCES, logvane::LGV_E_ACCESS_DENIED},
               {ENOENT, logvane::LGV_E_NOT_FOUND},
               {EIO, logvane::LGV_E_MEDIA_ERROR}};
  std::string path = dir_.str() + "/open.dat";
  for (const Case& c : cases) {
    Plan(1, FaultPlan::FILE_OPEN, false, c.error);
    tessel::iObj* f = nullptr;
    EXPECT_EQ(OpenFile(path, true, true, &f), c.code) << c.error;
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);   // the open(2) never happened
    // This open creates the file, so it has to be unlinked before the next round, whose access
    // check expects no file.
    ASSERT_EQ(OpenFile(path, true, true, &f), 0);  // once: the next open works
    (void)f->Close();
    ::unlink(path.c_str());
  }
}

TEST_F(FaultPlanTest, ShortTransfersMoveHalfAndReportSuccess) {
  tessel::iObj* f = nullptr;
  ASSERT_EQ(OpenFile(dir_.str() + "/short.dat", true, true, &f), 0);
  Plan(1, FaultPlan::FILE_IO, false, EIO, true);
  uint32_t moved = 0;
  EXPECT_EQ(File(f)->WriteAt(0, "0123456789", 10, &moved), 0);
  EXPECT_EQ(moved, 5u);
  uint64_t size = 0;
  // This is call 2 of the plan, past the fault, so it reports the true size.
  ASSERT_EQ(File(f)->GetSize(&size), 0);
  EXPECT_EQ(size, 5u);
  // The first plan is spent, so the read needs its own: half of 4 bytes is 2.
  Plan(1, FaultPlan::FILE_IO, false, EIO, true);
  char buf[8] = {};
  EXPECT_EQ(File(f)->ReadAt(0, buf, 4, &moved), 0);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(std::string(buf, 2), "01");
  // Without shortTransfer the transfer fails and moves nothing.
  Plan(1, FaultPlan::FILE_IO, false, EIO, false);
  EXPECT_EQ(File(f)->WriteAt(5, "abc", 3, &moved), logvane::LGV_E_MEDIA_ERROR);
  // moved still held 2 from the read, so a 0 here means the failing write set it.
  EXPECT_EQ(moved, 0u);
  ASSERT_EQ(File(f)->GetSize(&size), 0);
  EXPECT_EQ(size, 5u);
  (void)f->Close();
}

TEST_F(FaultPlanTest, RuntimeAllocatorIsInTheMemoryScope) {
  void* locator = nullptr;
  ASSERT_EQ(iroot()->QueryService(tessel::SERVICE_LOCATOR, &locator), 0);
  void* alloc = nullptr;
  ASSERT_EQ(static_cast<tessel::iServiceLocator*>(locator)->Query(tessel::IID_RUNTIME_ALLOCATOR, &alloc), 0);
  auto* a = static_cast<tessel::iRuntimeAllocator*>(alloc);
  Plan(1, FaultPlan::MEMORY);
  // This allocator has no result code to return, so the injected failure shows as a null pointer.
  EXPECT_EQ(a->Alloc(8), nullptr);
  void* p = a->Alloc(8);
  EXPECT_NE(p, nullptr);
  a->Free(p);
}

// The counter is shared by every thread: exactly one of all the calls fails.
TEST_F(FaultPlanTest, CountingIsThreadSafe) {
  // Eight threads making 1000 calls each reach 8000, so call 5000 falls inside the run. A lost or
  // doubled count would show in the total checked at the end.
  Plan(5000, FaultPlan::MEMORY);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        if (!AllocOk()) ++failures;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 1);
  EXPECT_EQ(tessel::host::HostCallCount(), 8000u);
}

}  // namespace
}  // namespace lgvtest
