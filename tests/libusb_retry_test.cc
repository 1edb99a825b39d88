// The libusb device-open step: 16 attempts, a message and a pause after
// every failed one, with open_usb and the pause stood in for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fwload.h"
#include "transport.h"

namespace {

int attempts = 0;
int succeed_at = 0;  // 0: never
std::vector<std::string> serials_seen;
std::vector<unsigned> pauses;
bool access_denied = false;
int access_checks = 0;
libusb_device_handle *const FAKE_HANDLE = reinterpret_cast<libusb_device_handle *>(0x1234);

}  // namespace

libusb_device_handle *open_usb(const char *serial) {
  ++attempts;
  serials_seen.push_back(serial != nullptr ? serial : "<none>");
  return attempts == succeed_at ? FAKE_HANDLE : nullptr;
}

void sleep_seconds(unsigned seconds) { pauses.push_back(seconds); }

bool bootloader_access_denied() {
  ++access_checks;
  return access_denied;
}

namespace {

std::string repeat(const std::string &line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

struct retry_case {
  int succeed_at;  // 0: never
  int attempts;
  int messages;
};

class OpenWithRetry : public testing::TestWithParam<retry_case> {
 protected:
  void SetUp() override {
    attempts = 0;
    serials_seen.clear();
    pauses.clear();
    access_checks = 0;
    access_denied = false;
  }
};

TEST_P(OpenWithRetry, AttemptsMessagesAndPauses) {
  const retry_case &c = GetParam();
  succeed_at = c.succeed_at;
  testing::internal::CaptureStderr();
  usb_link *link = open_with_retry("SN1");
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(attempts, c.attempts);
  EXPECT_EQ(serials_seen, std::vector<std::string>(c.attempts, "SN1"));
  EXPECT_EQ(pauses, std::vector<unsigned>(c.messages, 1u));
  std::string expected = repeat("cannot open usb connection, trying again\n", c.messages);
  if (c.succeed_at == 0) {
    expected += "cannot open usb connection, giving up\n";
    EXPECT_EQ(link, nullptr);
  } else {
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->handle, FAKE_HANDLE);
  }
  EXPECT_EQ(err, expected);
  EXPECT_EQ(access_checks, c.succeed_at == 0 ? 1 : 0);
}

TEST_F(OpenWithRetry, GivingUpNamesADeniedPermission) {
  succeed_at = 0;
  access_denied = true;
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_with_retry(nullptr), nullptr);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, repeat("cannot open usb connection, trying again\n", 16) +
                     "cannot open usb connection, giving up\n"
                     "usb device found, but permission to open it was denied\n");
}

INSTANTIATE_TEST_SUITE_P(Attempts, OpenWithRetry,
                         testing::Values(retry_case{1, 1, 0}, retry_case{5, 5, 4},
                                         retry_case{16, 16, 15},
                                         // The 16th failure also pauses.
                                         retry_case{0, 16, 16}),
                         [](const testing::TestParamInfo<retry_case> &info) {
                           return info.param.succeed_at == 0
                                      ? std::string("Never")
                                      : "SucceedAt" + std::to_string(info.param.succeed_at);
                         });

TEST(OpenWithRetryNoSerial, PassesNoneThrough) {
  attempts = 0;
  serials_seen.clear();
  succeed_at = 1;
  EXPECT_NE(open_with_retry(nullptr), nullptr);
  EXPECT_EQ(serials_seen, std::vector<std::string>{"<none>"});
}

}  // namespace
