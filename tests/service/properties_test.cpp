// OnProperty through the host's transfer record, and the lifecycle rule of
// the read-only property.

#include <cstring>
#include <memory>

#include "service_fixture.h"

namespace lgvtest {
namespace {

using namespace logvane;

class PropertyTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    svc_ = NewService("");
  }
  // One OnProperty call; buffer may be null (size only).
  tResult Call(uint32_t prop, uint32_t request, uint8_t* buffer, uint32_t size, tessel::PropTransfer* out) {
    tessel::PropTransfer t{};
    t.position = buffer;
    t.bufferSize = size;
    t.request = request;
    t.codePage = tessel::CP_UTF16;
    tResult r = svc_->SetProperty(prop, &t);
    if (out != nullptr) *out = t;
    return r;
  }
  Service* svc_ = nullptr;
};

TEST_F(PropertyTest, GetsReportSizesAndFillBuffers) {
  struct Case {
    const char* name;
    uint32_t prop;
    const char* folder;   // report folder set first ("" = none)
    uint32_t bufferSize;  // 0 = no buffer
    tResult expected;
    uint32_t byteCount;
    std::vector<uint8_t> bytes;  // written at the start of the buffer
  };
  const Case cases[] = {
      {"empty folder, size only", PROP_REPORT_FOLDER, "", 0, 0, 0, {}},
      {"one-character folder, size only", PROP_REPORT_FOLDER, "a", 0, 0, 4, {}},
      {"one-character folder", PROP_REPORT_FOLDER, "a", 4, 0, 4, {'a', 0, 0, 0}},
      {"folder, buffer too small", PROP_REPORT_FOLDER, "ab", 5, LGV_E_BUFFER_TOO_SMALL, 6, {0xEE}},
      {"name", PROP_INTERFACE_NAME, "", 8, 0, 8, {'L', 'o', 'g', 'v', 'a', 'n', 'e', 0}},
      {"name, one byte short", PROP_INTERFACE_NAME, "", 7, LGV_E_BUFFER_TOO_SMALL, 8, {0xEE}},
      {"name, size only", PROP_INTERFACE_NAME, "", 0, 0, 8, {}},
      {"interface value", PROP_INTERFACE_VALUE, "", 4, 0, 4, {1, 0, 0, 0}},
      {"interface value, short", PROP_INTERFACE_VALUE, "", 3, LGV_E_BUFFER_TOO_SMALL, 4, {0xEE}},
      {"host value", PROP_HOST_VALUE, "", 4, 0, 4, {0, 0, 0, 0}},
      {"read-only", PROP_READ_ONLY, "", 4, 0, 4, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(svc_->SetReportFolder(c.folder), 0);
    std::vector<uint8_t> buffer(16, 0xEE);
    tessel::PropTransfer t{};
    EXPECT_EQ(Call(c.prop, tessel::PROP_REQ_GET, c.bufferSize != 0 ? buffer.data() : nullptr, c.bufferSize, &t),
              c.expected);
    EXPECT_EQ(t.byteCount, c.byteCount);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.bytes.size()), c.bytes);
    if (c.bufferSize != 0 && c.expected == 0) {
      EXPECT_EQ(t.position, buffer.data() + c.byteCount);
    }
  }
}

TEST_F(PropertyTest, SetsAndOtherRequests) {
  // Interface name: consumed up to 8 bytes, nothing stored.
  char longName[] = "twenty-characters-xx";
  tessel::PropTransfer t{};
  EXPECT_EQ(Call(PROP_INTERFACE_NAME, tessel::PROP_REQ_SET, reinterpret_cast<uint8_t*>(longName), 21, &t), 0);
  EXPECT_EQ(t.byteCount, 8u);
  EXPECT_EQ(t.position, reinterpret_cast<uint8_t*>(longName) + 8);
  char shortName[] = "ab";
  EXPECT_EQ(Call(PROP_INTERFACE_NAME, tessel::PROP_REQ_SET, reinterpret_cast<uint8_t*>(shortName), 3, &t), 0);
  EXPECT_EQ(t.byteCount, 3u);
  // A name without its zero inside the bytes supplied is measured no
  // further than them (a 3-byte heap block shows an over-read under ASan).
  auto unterminated = std::make_unique<uint8_t[]>(3);
  std::memcpy(unterminated.get(), "abc", 3);
  EXPECT_EQ(Call(PROP_INTERFACE_NAME, tessel::PROP_REQ_SET, unterminated.get(), 3, &t), 0);
  EXPECT_EQ(t.byteCount, 3u);
  EXPECT_EQ(t.position, unterminated.get() + 3);

  // Host value: set then get returns it.
  uint32_t value = 0xA1B2C3D4;
  EXPECT_EQ(Call(PROP_HOST_VALUE, tessel::PROP_REQ_SET, reinterpret_cast<uint8_t*>(&value), 4, &t), 0);
  EXPECT_EQ(t.byteCount, 4u);
  uint32_t read = 0;
  EXPECT_EQ(Call(PROP_HOST_VALUE, tessel::PROP_REQ_GET, reinterpret_cast<uint8_t*>(&read), 4, &t), 0);
  EXPECT_EQ(read, 0xA1B2C3D4u);
  // A set that supplies fewer than 4 bytes is refused; nothing is read past
  // them (a 2-byte heap block shows an over-read under ASan) or stored.
  auto two = std::make_unique<uint8_t[]>(2);
  two[0] = two[1] = 0x55;
  EXPECT_EQ(Call(PROP_HOST_VALUE, tessel::PROP_REQ_SET, two.get(), 2, &t), LGV_E_INVALID_ARG);
  EXPECT_EQ(t.byteCount, 0u);
  EXPECT_EQ(t.position, two.get());
  EXPECT_EQ(Call(PROP_HOST_VALUE, tessel::PROP_REQ_GET, reinterpret_cast<uint8_t*>(&read), 4, &t), 0);
  EXPECT_EQ(read, 0xA1B2C3D4u);

  struct Case {
    uint32_t prop, request;
    tResult expected;
    int32_t codePage;  // after the call (request 2), else ignored
  };
  const Case cases[] = {
      {PROP_INTERFACE_VALUE, tessel::PROP_REQ_SET, LGV_E_PROPERTY_UNKNOWN, 0},
      {PROP_INTERFACE_VALUE, tessel::PROP_REQ_CODEPAGE, LGV_E_PROPERTY_UNKNOWN, 0},
      {PROP_REPORT_FOLDER, tessel::PROP_REQ_CODEPAGE, 0, tessel::CP_UTF16},
      {PROP_INTERFACE_NAME, tessel::PROP_REQ_CODEPAGE, 0, tessel::CP_ANSI},
      {0x12345678, tessel::PROP_REQ_GET, LGV_E_PROPERTY_UNKNOWN, 0},
      {0x12345678, tessel::PROP_REQ_NONE, 0, 0},
      {PROP_INTERFACE_VALUE, tessel::PROP_REQ_NONE, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.prop) + "/" + std::to_string(c.request));
    uint32_t scratch = 7;
    EXPECT_EQ(Call(c.prop, c.request, reinterpret_cast<uint8_t*>(&scratch), 4, &t), c.expected);
    if (c.request == tessel::PROP_REQ_CODEPAGE && c.expected == 0) {
      EXPECT_EQ(t.codePage, c.codePage);
    }
  }
}

TEST_F(PropertyTest, ReportFolderRoundTripsInBothCodePages) {
  ASSERT_EQ(svc_->SetReportFolder("/tmp/é"), 0);
  std::string back;
  ASSERT_EQ(svc_->GetReportFolder(&back), 0);
  EXPECT_EQ(back, "/tmp/é");
  // 8-bit text with its terminating zero: the zero is not part of the folder.
  char ansi[] = "/var/x";
  tessel::PropTransfer t{};
  t.position = reinterpret_cast<uint8_t*>(ansi);
  t.bufferSize = sizeof ansi;
  t.codePage = tessel::CP_ANSI;
  t.request = tessel::PROP_REQ_SET;
  ASSERT_EQ(svc_->SetProperty(PROP_REPORT_FOLDER, &t), 0);
  EXPECT_EQ(t.byteCount, sizeof ansi);
  EXPECT_EQ(t.position, reinterpret_cast<uint8_t*>(ansi));  // not advanced
  ASSERT_EQ(svc_->GetReportFolder(&back), 0);
  EXPECT_EQ(back, "/var/x");
  // An absent position empties it.
  t = {};
  t.request = tessel::PROP_REQ_SET;
  ASSERT_EQ(svc_->SetProperty(PROP_REPORT_FOLDER, &t), 0);
  ASSERT_EQ(svc_->GetReportFolder(&back), 0);
  EXPECT_EQ(back, "");
}

TEST_F(PropertyTest, ReadOnlyCannotChangeWhileOpen) {
  ASSERT_EQ(svc_->SetReportFolder(dir_.str()), 0);
  ASSERT_EQ(svc_->Initialize(), 0);
  EXPECT_EQ(SetU32(svc_, PROP_READ_ONLY, 1), LGV_E_INVALID_STATE);
  ASSERT_EQ(svc_->Close(), 0);
  EXPECT_EQ(SetU32(svc_, PROP_READ_ONLY, 1), 0);
}

}  // namespace
}  // namespace lgvtest
