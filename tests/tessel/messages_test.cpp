/*
 * Checks how the host answers the message that expands placeholders in a string, and how other
 * messages are routed to plug-in objects. The expansion tests set environment variables, send the
 * message to a string and read its text back, with the report folder taken from the environment
 * and the host path from the root. The routing test registers two fake plug-in objects for one
 * message class, sends from different objects and compares what each recorded. It then destroys
 * both and unloads the plug-in, in that order.
 */
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fake_plugin.h"
#include "host_fixture.h"
#include "logvane/constants.h"
#include "logvane/result.h"

namespace lgvtest {
namespace {

using logvane::EXPAND_MESSAGE;
using logvane::EXPAND_MESSAGE_CLASS;

// Sets or unsets environment variables for one test and restores them.
class EnvGuard {
 public:
  // Only the first call for a name saves its value, so a loop that sets the same name many times
  // still restores the one from before the test. A null value unsets the variable, which is a
  // different case from setting it to "".
  void Set(const char* name, const char* value) {
    if (saved_.find(name) == saved_.end()) {
      const char* old = std::getenv(name);
      // Copied into a string at once, because the pointer from getenv may not survive the setenv
      // below. An empty optional records that the variable was unset.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class MessagesTest : public HostTest {
 protected:
  // The result is 1 when the string was changed and 0 when it was not. With a null obj the sender
  // itself is the string to expand.
  tessel::tResult Expand(tessel::iObj* sender, tessel::iObj* obj) {
    return sender->SendMessage(EXPAND_MESSAGE_CLASS, EXPAND_MESSAGE, obj, nullptr, 0);
  }
  // Widens byte by byte, so the result matches the host's text only for ASCII paths.
  static std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }
  EnvGuard env_;
};

TEST_F(MessagesTest, ReportFolderFollowsTheEnvironment) {
  struct Case {
    const char* folder;
    const char* state;
    const char* home;
    unsigned uid;
    std::string expected;
  } cases[] = {
      {"/srv/rep", "/state", "/home/u", 1000, "/srv/rep"},
      {nullptr, "/state", "/home/u", 1000, "/state/logvane/report"},
      {"", "/state", "/home/u", 1000, "/state/logvane/report"},
      {nullptr, nullptr, "/home/u", 1000, "/home/u/.local/state/logvane/report"},
      {nullptr, "relative/state", "/home/u", 1000, "/home/u/.local/state/logvane/report"},
      // Root: where the services record, whatever HOME and XDG say.
      {nullptr, "/state", "/home/u", 0, "/var/lib/logvane/report"},
      {"", nullptr, "/root", 0, "/var/lib/logvane/report"},
      {"/srv/rep", "/state", "/root", 0, "/srv/rep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected + " for uid " + std::to_string(c.uid));
    env_.Set("LOGVANE_REPORT_FOLDER", c.folder);
    env_.Set("XDG_STATE_HOME", c.state);
    env_.Set("HOME", c.home);
    EXPECT_EQ(tessel::host::DefaultReportFolder(c.uid), c.expected);
    // The message carries no uid, so expansion is compared only in rows that match this process:
    // the five rows for 1000 or the three for 0. The other rows check DefaultReportFolder alone.
    if (c.uid != ::geteuid()) continue;
    tessel::iObj* s = NewString(u"%Report%");
    EXPECT_EQ(Expand(obj(), s), 1);  // the message's object is the string
    EXPECT_EQ(Text(s), U(c.expected));
    (void)s->Close();
  }
}

TEST_F(MessagesTest, ExpansionOfHostAndOfTheSendingString) {
  env_.Set("LOGVANE_REPORT_FOLDER", "/r");
  tessel::iObj* s = NewString(u"%host%");
  EXPECT_EQ(Expand(s, nullptr), 1);  // no object: the sender is the string
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_FALSE(exe.empty());
  EXPECT_EQ(Text(s), U(exe));
  (void)s->Close();

  // A second root with its own path shows that %host% comes from the root that owns the string,
  // while %report% still comes from the environment.
  tessel::host::RootOptions options;
  options.hostPath = "/opt/app/bin/monitor";
  auto other = tessel::host::CreateRoot(options);
  tessel::iObj* t = nullptr;
  ASSERT_EQ(other->root()->Obj()->CreateChild(tessel::IID_STRING, 0, &t), 0);
  auto* face = static_cast<tessel::iString*>(t->QueryFace(tessel::IID_STRING));
  ASSERT_EQ(face->SetText("[%host%] in %report%/x", 0xFFFFFFFFu, tessel::CP_ANSI, 0), 0);
  // Two names are replaced, yet the answer is 1: it says that something changed, not how often.
  EXPECT_EQ(Expand(t, nullptr), 1);
  EXPECT_EQ(Text(t), u"[/opt/app/bin/monitor] in /r/x");
  (void)t->Close();

  // Nothing to expand, or no string at all: 0 and nothing changes.
  tessel::iObj* plain = NewString(u"%nothing% 100%");
  EXPECT_EQ(Expand(plain, nullptr), 0);
  EXPECT_EQ(Text(plain), u"%nothing% 100%");
  (void)plain->Close();
  EXPECT_EQ(Expand(obj(), nullptr), 0);
}

TEST_F(MessagesTest, MessagesReachHandlersOfTheirClassAndSource) {
  fake::Reset();
  ASSERT_EQ(root_->LoadPlugin(&fake::FakeEntry), 0);
  tessel::iObj* selfA = nullptr;
  tessel::iObj* selfB = nullptr;
  tessel::iObjImpl* implA = nullptr;
  tessel::iObjImpl* implB = nullptr;
  ASSERT_EQ(root_->CreateObject(logvane::IID_LOGVANE_MULTI, &selfA, &implA), 0);
  ASSERT_EQ(root_->CreateObject(logvane::IID_LOGVANE_MULTI, &selfB, &implB), 0);
  // Borrowed pointers, used to read what each object recorded; they must not be used once
  // DestroyObject has run.
  auto* a = static_cast<fake::FakeService*>(implA);
  auto* b = static_cast<fake::FakeService*>(implB);
  EXPECT_EQ(a->parent_, obj());
  EXPECT_EQ(a->self_, selfA);
  EXPECT_EQ(selfA->Close(), logvane::LGV_E_PROHIBITED);  // the host owns the record

  tessel::iObj* source = NewString(u"source");
  ASSERT_EQ(selfA->RegisterMsgHandler(77, nullptr), 0);  // from anyone
  ASSERT_EQ(selfB->RegisterMsgHandler(77, source), 0);   // from source only
  ASSERT_EQ(obj()->RegisterMsgHandler(77, nullptr), logvane::LGV_E_NOT_SUPPORTED);
  b->answer = 42;

  EXPECT_EQ(obj()->SendMessage(77, 1, nullptr, nullptr, 0), 0);   // a only
  EXPECT_EQ(source->SendMessage(77, 2, source, nullptr, 0), 42);  // both; b answers last
  EXPECT_EQ(source->SendMessage(78, 3, nullptr, nullptr, 0), 0);  // no handler
  // Object a got messages 1 and 2, b only 2; message 3 went to class 78, which neither registered
  // for.
  ASSERT_EQ(a->messages.size(), 2u);
  ASSERT_EQ(b->messages.size(), 1u);
  EXPECT_EQ(b->messages[0].msgId, 2u);
  EXPECT_EQ(b->messages[0].obj, source);

  // A registration is removed by the same class and source it was made with, so the second attempt
  // finds nothing.
  ASSERT_EQ(selfA->UnregisterMsgHandler(77, nullptr), 0);
  EXPECT_EQ(selfA->UnregisterMsgHandler(77, nullptr), logvane::LGV_E_NOT_FOUND);
  EXPECT_EQ(root_->Broadcast(77, 4), 0);
  EXPECT_EQ(a->messages.size(), 2u);
  EXPECT_EQ(b->messages.size(), 1u);  // the root is not b's source

  // The expansion message is the host's: handlers of its class do not see it.
  ASSERT_EQ(selfA->RegisterMsgHandler(EXPAND_MESSAGE_CLASS, nullptr), 0);
  EXPECT_EQ(Expand(source, nullptr), 0);
  EXPECT_EQ(a->messages.size(), 2u);

  // A child of a plug-in object is closed with it.
  tessel::iObj* child = nullptr;
  ASSERT_EQ(selfA->CreateChild(tessel::IID_STRING, 0, &child), 0);
  // Close is prohibited on these objects, so they end through the root. The child is not closed
  // here by the test itself.
  EXPECT_EQ(root_->DestroyObject(selfA), 0);
  EXPECT_EQ(root_->DestroyObject(selfB), 0);
  EXPECT_EQ(fake::log().released, 2);
  // b was destroyed while still registered for this source, so the send also proves that its
  // registration went with it.
  EXPECT_EQ(source->SendMessage(77, 5, nullptr, nullptr, 0), 0);  // no one left
  (void)source->Close();
  root_->UnloadPlugin();
  EXPECT_EQ(fake::log().reasons.back(), logvane::ENTRY_REASON_UNLOAD);
}

}  // namespace
}  // namespace lgvtest
