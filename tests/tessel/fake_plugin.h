// A stand-in plug-in for the host-layer tests: registers the two service
// interfaces and records what the host does to its objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logvane/constants.h"
#include "logvane/ilogvane.h"
#include "tessel/tessel.h"

namespace lgvtest::fake {

// One OnMessage call as it arrived. obj is kept as a bare pointer with no reference taken, so it
// can be compared later, but nothing here keeps its target alive.
struct Message {
  uint32_t msgClass;
  uint32_t msgId;
  tessel::iObj* obj;
};

// Joins the object the host drives (iObjImpl) and the interface its clients call (iLogvane) in one
// instance, so a test can act through either side and then read the public fields to see what
// arrived.
class FakeService final : public tessel::iObjImpl, public logvane::iLogvane {
 public:
  FakeService(tessel::iObj* self, tessel::iObj* parent) : self_(self), parent_(parent) {}

  tessel::tResult Initialize() override;
  tessel::tResult Close() override;
  tessel::tResult Release() override;
  tessel::tResult OnMessage(uint32_t msgClass, uint32_t msgId, tessel::iObj* obj, void*, uint32_t) override {
    // Recorded before answering, so a message that the test makes fail through answer still shows
    // up in the list.
    messages.push_back({msgClass, msgId, obj});
    return answer;
  }
  tessel::tResult OnProperty(uint32_t propId, tessel::PropTransfer* t) override;
  void* Face(uint32_t iid) override {
    // The cast picks the iLogvane part of the object, whose address can differ from that of the
    // whole. The caller gets a void* and casts it straight back to iLogvane, so returning a plain
    // this could call through the wrong table.
    return iid == logvane::IID_LOGVANE ? static_cast<logvane::iLogvane*>(this) : nullptr;
  }

  // iLogvane: only AddEvent answers; it counts.
  logvane::tResult AddEvent(uint32_t, const void*, uint32_t, uint64_t* id) override {
    // Ids start at 1 because the count goes up before it is stored. A null id still answers 0 but
    // leaves events unchanged.
    if (id != nullptr) *id = ++events;
    return 0;
  }
// Supplies the override and body for the declaration written before it, so each signature below
// followed by the macro is a complete method that refuses the call.
#define LGV_FAKE_NI(...) \
  override { return logvane::LGV_E_NOT_IMPLEMENTED; }
  logvane::tResult GetEvents(uint32_t, uint32_t, uint32_t, void*, uint32_t, uint32_t, uint32_t*, tessel::iObj*)
      LGV_FAKE_NI() logvane::tResult UpdateEvent(uint32_t, uint32_t, const void*, uint32_t)
          LGV_FAKE_NI() logvane::tResult
      FindObjectByPath(uint32_t, uint32_t, const void*, int32_t, uint32_t, uint32_t, uint64_t*)
          LGV_FAKE_NI() logvane::tResult
      GetObjectName(uint32_t, uint32_t, char16_t*, uint32_t, uint32_t*, uint32_t, uint32_t*)
          LGV_FAKE_NI() logvane::tResult GetObjectProperty(uint32_t, uint32_t, void*, uint32_t, uint32_t*, uint32_t)
              LGV_FAKE_NI() logvane::tResult SetObjectProperty(uint32_t, uint32_t, const void*, uint32_t, uint32_t)
                  LGV_FAKE_NI() logvane::tResult GetObjectStruct(uint32_t, uint32_t, tessel::iObj*, uint32_t)
                      LGV_FAKE_NI() logvane::tResult SetObjectStruct(uint32_t, uint32_t, tessel::iObj*, uint32_t)
                          LGV_FAKE_NI() logvane::tResult GetDatabaseStats(uint32_t, uint32_t*, uint64_t*, uint64_t*)
                              LGV_FAKE_NI() logvane::tResult SetDatabaseLimit(uint32_t, uint32_t, uint32_t, uint32_t)
                                  LGV_FAKE_NI() logvane::tResult OpenFixedDatabase(uint32_t, uint32_t)
                                      LGV_FAKE_NI() logvane::tResult PurgeDatabase(uint32_t)
                                          LGV_FAKE_NI() logvane::tResult
      FindObject(uint32_t, uint32_t, const void*, int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint64_t*)
          LGV_FAKE_NI() logvane::tResult OpenNamedDatabase(const char16_t*, uint32_t, uint32_t*)
              LGV_FAKE_NI() logvane::tResult GetFirstObjectId(uint32_t, uint64_t*) LGV_FAKE_NI() logvane::tResult
      GetNextObjectId(uint32_t, uint32_t, uint64_t*) LGV_FAKE_NI()
#undef LGV_FAKE_NI

          tessel::iObj* self_;
  tessel::iObj* parent_;
  std::u16string folder;
  std::vector<Message> messages;
  tessel::tResult answer = 0;
  int initialized = 0;
  int closed = 0;
  uint64_t events = 0;
};

// What the entry and the objects did, since the last Reset.
struct Log {
  std::vector<uint32_t> reasons;
  int released = 0;
  int created = 0;
  FakeService* single = nullptr;
  // Bare pointers: the log does not own the services, and clearing this list deletes none of them.
  std::vector<FakeService*> live;
  int32_t loadAnswer = 1;
};
// Returns a reference, so a test that sets loadAnswer through it changes the shared log and not a
// copy.
Log& log();
void Reset();

// C linkage leaves the namespace out of the symbol, so a program can hold only one function of
// this name.
extern "C" int32_t FakeEntry(tessel::iRoot* root, uint32_t reason);

}  // namespace lgvtest::fake
