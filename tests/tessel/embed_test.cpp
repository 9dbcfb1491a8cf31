/*
 * Runs the embedding API against the fake plug-in, whose entry function is linked into this
 * program. A test opens a Host, which calls the entry with the load reason, and creates Services,
 * whose calls end up in a FakeService. The shared log then shows what reached the plug-in: load
 * and unload, objects created and released, messages received. Objects delete themselves on
 * release, so their own fields have to be read while a Service still holds them.
 */
#include "logvane/embed.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>

#include "fake_plugin.h"

namespace lgvtest {
namespace {

// With an entry function given, Open needs no plug-in file.
logvane::HostOptions FakeOptions() {
  logvane::HostOptions o;
  o.entry = &fake::FakeEntry;
  return o;
}

class EmbedTest : public ::testing::Test {
 protected:
  // The log is one static object for the whole process, so without this a test would see the
  // counts and the loadAnswer of the one before.
  void SetUp() override { fake::Reset(); }
};

TEST_F(EmbedTest, ServiceLifecycleThroughTheHost) {
  std::unique_ptr<logvane::Host> host;
  ASSERT_EQ(logvane::Host::Open(FakeOptions(), &host), 0);
  EXPECT_EQ(fake::log().reasons, std::vector<uint32_t>{logvane::ENTRY_REASON_LOAD});
  {
    std::unique_ptr<logvane::Service> svc;
    ASSERT_EQ(host->CreateService(&svc), 0);
    ASSERT_NE(svc->api(), nullptr);
    fake::FakeService* impl = fake::log().single;
    ASSERT_NE(impl, nullptr);
    // FakeService has two bases, so its iLogvane part has its own address. The cast yields that
    // address, which is the one QueryFace has to return.
    EXPECT_EQ(svc->obj()->QueryFace(logvane::IID_LOGVANE), static_cast<logvane::iLogvane*>(impl));

    // The API takes UTF-8 and the plug-in stores UTF-16: the ten bytes here become nine units, as
    // C3 A9 is one letter.
    ASSERT_EQ(svc->SetReportFolder("/tmp/r\xC3\xA9p/"), 0);
    EXPECT_EQ(impl->folder, u"/tmp/r\u00E9p/");  // UTF-16, no terminating zero
    std::string back;
    ASSERT_EQ(svc->GetReportFolder(&back), 0);
    EXPECT_EQ(back, "/tmp/r\xC3\xA9p/");

    ASSERT_EQ(svc->Initialize(), 0);
    uint64_t id = 0;
    ASSERT_EQ(svc->api()->AddEvent(5, "x", 1, &id), 0);
    EXPECT_EQ(id, 1u);
    ASSERT_EQ(svc->Flush(), 0);
    ASSERT_EQ(impl->messages.size(), 1u);
    EXPECT_EQ(impl->messages[0].msgClass, logvane::FLUSH_MESSAGE_CLASS);
    EXPECT_EQ(impl->messages[0].msgId, logvane::FLUSH_MESSAGE);
    // Initialize registered it for the flush class from the root.
    ASSERT_EQ(host->root().Broadcast(logvane::FLUSH_MESSAGE_CLASS, logvane::FLUSH_MESSAGE), 0);
    // The first message came from Flush, the second through the registration.
    EXPECT_EQ(impl->messages.size(), 2u);
    // This is read inside the block because impl dangles once svc is gone.
    EXPECT_EQ(impl->closed, 0);
  }
  // The destructor closed and released the object.
  EXPECT_EQ(fake::log().released, 1);
  EXPECT_EQ(fake::log().single, nullptr);
  host.reset();
  EXPECT_EQ(fake::log().reasons, (std::vector<uint32_t>{logvane::ENTRY_REASON_LOAD, logvane::ENTRY_REASON_UNLOAD}));
}

TEST_F(EmbedTest, SingleInstanceIsSharedAndMultipleInstancesAreNew) {
  std::unique_ptr<logvane::Host> host;
  ASSERT_EQ(logvane::Host::Open(FakeOptions(), &host), 0);
  std::unique_ptr<logvane::Service> a, b, c;
  ASSERT_EQ(host->CreateService(&a), 0);
  ASSERT_EQ(host->CreateService(&b), 0);
  ASSERT_EQ(host->CreateService(&c, true), 0);
  EXPECT_EQ(a->obj(), b->obj());  // one record for the one object
  EXPECT_EQ(a->api(), b->api());
  EXPECT_NE(c->api(), a->api());
  // Three services but two objects, since a and b share one.
  EXPECT_EQ(fake::log().created, 2);
  a.reset();
  EXPECT_EQ(fake::log().released, 0);  // b still holds the single instance
  // Using b after a is gone shows that the shared object outlived its first holder.
  uint64_t id = 0;
  EXPECT_EQ(b->api()->AddEvent(1, "x", 1, &id), 0);
  b.reset();
  EXPECT_EQ(fake::log().released, 1);
  c.reset();
  EXPECT_EQ(fake::log().released, 2);
}

TEST_F(EmbedTest, CloseIsNotRepeatedByTheDestructor) {
  std::unique_ptr<logvane::Host> host;
  ASSERT_EQ(logvane::Host::Open(FakeOptions(), &host), 0);
  std::unique_ptr<logvane::Service> svc;
  ASSERT_EQ(host->CreateService(&svc, true), 0);
  // An object of the multiple-instance interface is not put in log().single; the newest one is
  // last in live.
  fake::FakeService* impl = fake::log().live.back();
  ASSERT_EQ(svc->Initialize(), 0);
  ASSERT_EQ(svc->Close(), 0);
  // Closed objects no longer hear the root's flush.
  ASSERT_EQ(host->root().Broadcast(logvane::FLUSH_MESSAGE_CLASS, logvane::FLUSH_MESSAGE), 0);
  EXPECT_TRUE(impl->messages.empty());
  svc.reset();
  EXPECT_EQ(fake::log().released, 1);
}

TEST_F(EmbedTest, OpenFailuresSayWhy) {
  std::unique_ptr<logvane::Host> host;
  std::string why;
  // Neither a path nor an entry function is set, so there is nothing to load.
  logvane::HostOptions none;
  EXPECT_EQ(logvane::Host::Open(none, &host, &why), logvane::LGV_E_INVALID_ARG);
  EXPECT_FALSE(why.empty());

  logvane::HostOptions missing;
  missing.pluginPath = "/nonexistent/liblogvane.so";
  EXPECT_EQ(logvane::Host::Open(missing, &host, &why), logvane::LGV_E_NOT_FOUND);
  EXPECT_NE(why.find("/nonexistent/liblogvane.so"), std::string::npos);
  EXPECT_EQ(host, nullptr);

  // FakeEntry returns 1 for success, so 0 makes the load fail after the entry was called. Open
  // must turn that into a negative result and leave host null.
  fake::log().loadAnswer = 0;
  EXPECT_LT(logvane::Host::Open(FakeOptions(), &host, &why), 0);
  EXPECT_EQ(host, nullptr);

  // A bare name is a file in the working folder, not a library searched
  // for: the file checked before loading is the one loaded.
  logvane::HostOptions bare;
  // On a glibc system the loader would find this name by searching, so LGV_E_NOT_FOUND shows that
  // no search took place.
  bare.pluginPath = "libm.so.6";
  EXPECT_EQ(logvane::Host::Open(bare, &host, &why), logvane::LGV_E_NOT_FOUND);
  EXPECT_NE(why.find("libm.so.6"), std::string::npos);
  EXPECT_EQ(host, nullptr);
}

TEST_F(EmbedTest, TraceLevelFromTheEnvironmentWhenNoneIsGiven) {
  const char* old = std::getenv("LOGVANE_TRACE");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("LOGVANE_TRACE", "500", 1);
  std::unique_ptr<logvane::Host> host;
  ASSERT_EQ(logvane::Host::Open(FakeOptions(), &host), 0);
  // Captures host by reference, so after the reopening below it resolves the trace function of the
  // new host.
  auto trace = [&](uint32_t level) {
    void* fn = nullptr;
    EXPECT_EQ(host->root().root()->ResolveFunction(tessel::COMPONENT_TRACE, tessel::FN_TRACE, &fn), 0);
    testing::internal::CaptureStderr();
    // tTraceFn takes a va_list, which only a variadic function can build, hence the inner lambda.
    auto call = [fn](uint32_t lv, const char* f, ...) {
      va_list a;
      va_start(a, f);
      reinterpret_cast<tessel::tTraceFn>(fn)(nullptr, lv, f, a);
      va_end(a);
    };
    call(level, "level %u", level);
    return testing::internal::GetCapturedStderr();
  };
  // A message passes when its level is not above the limit: with 500 set, 500 is printed and 600
  // is dropped. The trace function adds the line end.
  EXPECT_EQ(trace(500), "level 500\n");
  EXPECT_EQ(trace(600), "");
  host.reset();
  // The variable still says 500 here, so printing level 600 proves that the explicit option wins.
  logvane::HostOptions explicitLevel = FakeOptions();
  explicitLevel.traceLevel = 600;
  ASSERT_EQ(logvane::Host::Open(explicitLevel, &host), 0);
  EXPECT_EQ(trace(600), "level 600\n");
  host.reset();
  if (old) ::setenv("LOGVANE_TRACE", saved.c_str(), 1);
  else ::unsetenv("LOGVANE_TRACE");
}

TEST_F(EmbedTest, UnknownInterfaceGivesNoService) {
  std::unique_ptr<logvane::Host> host;
  ASSERT_EQ(logvane::Host::Open(FakeOptions(), &host), 0);
  tessel::iObj* self = nullptr;
  tessel::iObjImpl* impl = nullptr;
  // FakeEntry registers no interface 12345, so creation fails and both pointers stay null.
  EXPECT_EQ(host->root().CreateObject(12345, &self, &impl), logvane::LGV_E_NO_INTERFACE);
  EXPECT_EQ(self, nullptr);
  // The root's own object can't be destroyed through this call.
  EXPECT_EQ(host->root().DestroyObject(host->root().root()->Obj()), logvane::LGV_E_INVALID_ARG);
}

}  // namespace
}  // namespace lgvtest
