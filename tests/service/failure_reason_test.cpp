// A failed operating-system call reaches the host's trace at level 300 with
// the file's name and the system's reason, whatever the call: opening,
// appending, reading. The result codes stay what they are without the
// trace: the reason is added, never put in their place.
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service_fixture.h"

namespace lgvtest {
namespace {

using namespace logvane;

struct Step {
  const char* what;
  // Run before the fault plan is set, then with it.
  std::function<void(iLogvane*)> setup;
  std::function<tResult(iLogvane*)> act;
  uint32_t scope;
  int error;
  const char* verb;  // the line says "cannot VERB"
  const char* file;  // the end of the path the line names
};

struct Outcome {
  tResult result = 0;
  bool injected = false;
  std::string trace;
  std::map<std::string, size_t> sizes;  // every file of the folder
};

// The failure lines of a trace: "cannot VERB ... PATH ...: REASON" split
// into the text before the reason and the reason.
std::vector<std::pair<std::string, std::string>> FailureLines(const std::string& trace) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.rfind("lgv\t", 0), 0u) << "not a line of the engine: " << line;
    if (line.rfind("lgv\tcannot ", 0) != 0) continue;
    size_t colon = line.rfind(": ");
    if (colon == std::string::npos) continue;
    out.emplace_back(line.substr(4, colon - 4), line.substr(colon + 2));
  }
  return out;
}

class FailureReasonTest : public ServiceTest {
 protected:
  void TearDown() override {
    tessel::host::ClearFaultPlan();
    ServiceTest::TearDown();
  }

  // The step on a fresh folder, the failAt-th host call of its scope failing
  // once with its errno, traced at traceLevel.
  Outcome RunStep(const Step& step, uint64_t failAt, uint32_t traceLevel, bool forever = false) {
    Outcome run;
    TempDir folder;
    host_->root().SetTraceLevel(traceLevel);
    iLogvane* api = Open(folder.str());
    if (api == nullptr) return run;
    step.setup(api);
    ::testing::internal::CaptureStderr();
    tessel::host::FaultPlan plan;
    plan.failAt = failAt;
    plan.forever = forever;
    plan.scope = step.scope;
    plan.error = step.error;
    tessel::host::SetFaultPlan(plan);
    run.result = step.act(api);
    run.injected = tessel::host::FaultInjected();
    tessel::host::ClearFaultPlan();
    run.trace = ::testing::internal::GetCapturedStderr();
    host_->root().SetTraceLevel(0);
    services_.clear();
    for (const auto& [name, bytes] : Snapshot(folder.path())) run.sizes[name] = bytes.size();
    return run;
  }
};

void AddOne(iLogvane* api) {
  ASSERT_EQ(api->OpenFixedDatabase(5, kRecordSize), 0);
  auto rec = Record(7);
  ASSERT_EQ(api->AddEvent(5, rec.data(), kRecordSize, nullptr), 0);
}

tResult AddAnother(iLogvane* api) {
  auto rec = Record(8);
  return api->AddEvent(5, rec.data(), kRecordSize, nullptr);
}

// Every host call of each step is made to fail in turn. Each failure gives
// a line that names a file of the folder and the system's reason, and the
// step's own file among them; tracing changes neither the result nor the
// files.
TEST_F(FailureReasonTest, EveryFailedCallNamesItsFileAndReasonAndChangesNoResult) {
  const Step steps[] = {
      {"append on a full disk", AddOne, AddAnother, tessel::host::FaultPlan::FILE_IO, ENOSPC, "write",
       "/05/00000001_events.dat"},
      {"open in a folder we may not write", [](iLogvane*) {},
       [](iLogvane* api) { return api->OpenFixedDatabase(6, kRecordSize); }, tessel::host::FaultPlan::FILE_OPEN, EACCES,
       "open", "/06/segments.dat"},
      {"out of descriptors when a new segment starts", AddOne,
       [](iLogvane* api) {
         // A new segment starts with the limit or with the next append.
         tResult r = api->SetDatabaseLimit(5, LIMIT_SEGMENT_EVENTS, 1, 0);
         return Failed(r) ? r : AddAnother(api);
       },
       tessel::host::FaultPlan::FILE_OPEN, EMFILE, "open", "/05/00000002_events.dat"},
      {"a read that fails", AddOne,
       [](iLogvane* api) {
         std::vector<uint8_t> buffer(kRecordSize);
         uint32_t count = 0;
         return api->GetEvents(5, 0, 0, buffer.data(), kRecordSize, 1, &count, nullptr);
       },
       tessel::host::FaultPlan::FILE_IO, EIO, "read", "/05/00000001_events.dat"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string reason = std::strerror(step.error);
    bool named = false;
    uint64_t n = 1;
    for (; n < 200; ++n) {
      SCOPED_TRACE("host call " + std::to_string(n));
      Outcome quiet = RunStep(step, n, 0);
      Outcome traced = RunStep(step, n, tessel::TRACE_ERROR);
      ASSERT_EQ(traced.injected, quiet.injected);
      if (!traced.injected) break;
      EXPECT_EQ(traced.result, quiet.result) << "the trace changed the result";
      EXPECT_EQ(traced.sizes, quiet.sizes) << "the trace changed what is on disk";
      EXPECT_EQ(quiet.trace, "");
      auto lines = FailureLines(traced.trace);
      bool any = false;
      for (const auto& [what, why] : lines) {
        if (why != reason || what.find(".dat") == std::string::npos) continue;
        any = true;
        if (what.rfind(std::string("cannot ") + step.verb, 0) == 0 && what.find(step.file) != std::string::npos) {
          named = true;
        }
      }
      EXPECT_TRUE(any) << "no line names a file and '" << reason << "':\n" << traced.trace;
    }
    EXPECT_GT(n, 1u) << "no host call failed";
    EXPECT_TRUE(named) << "no line 'cannot " << step.verb << " ..." << step.file << "...: " << reason << "'";
  }
}

// Gathering a reason makes host calls of its own (the file object's name and
// errno), which may fail too: with every host call from the n-th on failing,
// tracing still changes no result and no file.
TEST_F(FailureReasonTest, ReasonsOfFailuresDuringFailuresChangeNothing) {
  const Step step{"open and append",
                  [](iLogvane*) {},
                  [](iLogvane* api) {
                    tResult r = api->OpenFixedDatabase(5, kRecordSize);
                    return Failed(r) ? r : AddAnother(api);
                  },
                  tessel::host::FaultPlan::ANY,
                  ENOSPC,
                  "",
                  ""};
  // Every fourth start: each run costs a service on a fresh folder, twice.
  uint64_t n = 1;
  for (; n < 2000; n += 4) {
    SCOPED_TRACE("host calls fail from " + std::to_string(n));
    Outcome quiet = RunStep(step, n, 0, true);
    Outcome traced = RunStep(step, n, tessel::TRACE_ERROR, true);
    ASSERT_EQ(traced.injected, quiet.injected);
    if (!traced.injected) break;
    EXPECT_EQ(traced.result, quiet.result);
    EXPECT_EQ(traced.sizes, quiet.sizes);
  }
  EXPECT_GT(n, 10u) << "the step made few host calls";
}

}  // namespace
}  // namespace lgvtest
