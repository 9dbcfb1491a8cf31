// A host root for the host-layer tests, with the import functions resolved
// the way a plug-in resolves them, and helpers for string and file objects.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "support/test_env.h"
#include "tessel/host.h"
#include "tessel/tessel.h"

namespace lgvtest {

// Gives a test its own host root and folder. Objects a test makes hang under the root, so a helper
// that returns one leaves closing it to the caller or to the root.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fault plan lives outside any root, so one left set could fail CreateRoot itself.
    tessel::host::ClearFaultPlan();
    root_ = tessel::host::CreateRoot(tessel::host::RootOptions{});
    ASSERT_NE(root_, nullptr);
  }
  // Runs even when an ASSERT ended the test before its own ClearFaultPlan.
  void TearDown() override { tessel::host::ClearFaultPlan(); }

  tessel::iRoot* iroot() { return root_->root(); }
  tessel::iObj* obj() { return iroot()->Obj(); }

  // Fn must be the exact pointer type of the resolved function, because the cast checks nothing.
  template <typename Fn>
  Fn Function(uint32_t component, uint32_t id) {
    void* fn = nullptr;
    EXPECT_EQ(iroot()->ResolveFunction(component, id, &fn), 0);
    return reinterpret_cast<Fn>(fn);
  }

  tessel::iObj* NewString(const std::u16string& text) {
    tessel::iObj* s = nullptr;
    EXPECT_EQ(obj()->CreateChild(tessel::IID_STRING, tessel::PID_HOST, &s), 0);
    auto* face = static_cast<tessel::iString*>(s->QueryFace(tessel::IID_STRING));
    // The size counts bytes, not units: the six units of %host% pass 12.
    EXPECT_EQ(face->SetText(text.data(), static_cast<uint32_t>(text.size() * 2), tessel::CP_UTF16, 0), 0);
    return s;
  }

  static std::u16string Text(tessel::iObj* s) {
    auto* face = static_cast<tessel::iString*>(s->QueryFace(tessel::IID_STRING));
    uint32_t bytes = 0;
    EXPECT_EQ(face->GetLength(tessel::CP_UTF16, &bytes), 0);
    // One unit is spare for the closing zero: 3 units of text are 6 bytes, so out holds 4 units
    // and CopyText is offered 8 bytes.
    std::u16string out(bytes / 2 + 1, u'\0');
    uint32_t moved = 0;
    EXPECT_EQ(face->CopyText(out.data(), bytes + 2, tessel::CP_UTF16, 0, 0xFFFF, &moved), 0);
    // moved leaves out the zero, so this drops the spare unit.
    out.resize(moved / 2);
    return out;
  }

  // A file object opened the way the storage helper opens one.
  tessel::tResult OpenFile(const std::string& path, bool create, bool writable, tessel::iObj** out) {
    *out = nullptr;
    tessel::iObj* f = nullptr;
    tessel::tResult r = obj()->CreateChild(tessel::IID_FILE, tessel::PID_FILE, &f);
    if (r < 0) return r;
    // Widens byte by byte, which is right for ASCII paths only.
    std::u16string name(path.begin(), path.end());
    uint32_t open = (create ? tessel::OPEN_CREATE : tessel::OPEN_EXISTING) |
                    (writable ? 0u : tessel::OPEN_FLAG_NOT_WRITABLE) | tessel::OPEN_FLAG_ALWAYS;
    uint32_t access = writable ? tessel::ACCESS_READ_WRITE : tessel::ACCESS_READ;
    // The properties go in before CreateDone. The chain stops at the first negative result, and r
    // keeps that code past Close.
    if ((r = f->PropSet(tessel::PROP_FILE_NAME, name.data(), static_cast<uint32_t>(name.size() * 2))) < 0 ||
        (r = f->PropSet(tessel::PROP_FILE_OPEN_MODE, &open, 4)) < 0 ||
        (r = f->PropSet(tessel::PROP_FILE_ACCESS_MODE, &access, 4)) < 0 || (r = f->CreateDone()) < 0) {
      (void)f->Close();
      return r;
    }
    *out = f;
    return 0;
  }
  static tessel::iFile* File(tessel::iObj* f) { return static_cast<tessel::iFile*>(f->QueryFace(tessel::IID_FILE)); }

  // A file of the test folder, and a file's size as the operating system
  // reports it.
  std::string Path(const std::string& name) { return dir_.str() + "/" + name; }
  static uint64_t OsSize(const std::string& path) {
    // Zeroed so that a failed stat yields size 0 beside the recorded failure.
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_size);
  }

  std::unique_ptr<tessel::host::Root> root_;
  TempDir dir_;
};

}  // namespace lgvtest
