// Every host call of Initialize + OpenFixedDatabase + AddEvent failing in
// turn, once and for good: failure codes only, nothing left held.

#include "service/global_dictionary.h"
#include "service_fixture.h"

namespace lgvtest {
namespace {

using namespace logvane;

struct Outcome {
  tResult init = 0, open = 0, add = 0;
  bool injected = false;
};

// One run on a fresh folder with the plan active from Initialize to the end
// of the service object's life.
Outcome RunWithPlan(logvane::Host* host, const std::string& folder, const tessel::host::FaultPlan* plan) {
  Outcome o;
  std::unique_ptr<Service> svc;
  EXPECT_EQ(host->CreateService(&svc, true), 0);
  EXPECT_EQ(svc->SetReportFolder(folder), 0);
  if (plan != nullptr) tessel::host::SetFaultPlan(*plan);
  o.init = svc->Initialize();
  auto rec = Record(1);
  o.open = svc->api()->OpenFixedDatabase(5, kRecordSize);
  o.add = svc->api()->AddEvent(5, rec.data(), kRecordSize, nullptr);
  EXPECT_EQ(svc->Close(), 0);
  svc.reset();
  o.injected = tessel::host::FaultInjected();
  tessel::host::ClearFaultPlan();
  return o;
}

TEST_F(ServiceTest, EachHostCallFailingInTurnGivesFailureCodesOnly) {
  const int32_t users = lgv::GlobalDictionaryUsers();
  for (bool forever : {false, true}) {
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE((forever ? "forever at " : "once at ") + std::to_string(n));
      TempDir folder;
      tessel::host::FaultPlan plan;
      plan.failAt = n;
      plan.forever = forever;
      Outcome o = RunWithPlan(host_.get(), folder.str(), &plan);
      EXPECT_EQ(lgv::GlobalDictionaryUsers(), users);
      // A service whose Initialize failed writes nothing.
      if (Failed(o.init)) {
        EXPECT_LT(o.open, 0);
        EXPECT_LT(o.add, 0);
      }
      // Nothing stays held: the same folder works afterwards.
      Outcome clean = RunWithPlan(host_.get(), folder.str(), nullptr);
      EXPECT_EQ(clean.init, 0);
      EXPECT_TRUE(clean.open == 0 || clean.open == LGV_E_ALREADY_DONE);
      EXPECT_EQ(clean.add, 0);
      if (!o.injected) {
        EXPECT_EQ(o.init, 0);
        EXPECT_EQ(o.add, 0);
        // Every host call of the run was made to fail once: there were many.
        EXPECT_GT(n, 30u);
        break;
      }
      ASSERT_LT(n, 5000u) << "the run never completes without a fault";
      if (HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace lgvtest
