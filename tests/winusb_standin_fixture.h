// Tests of the WinUSB transport against the stand-in Windows machine: each
// starts from an empty machine and ends by checking what no path may leave
// behind.
#ifndef FWLOAD_TESTS_WINUSB_STANDIN_FIXTURE_H
#define FWLOAD_TESTS_WINUSB_STANDIN_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "standin_machine.h"

// The interface path of an instance ID is "\\.\" + ID with '#' for '\' + this.
inline const std::string INTERFACE_CLASS = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

class StandinTest : public testing::Test {
 protected:
  void SetUp() override { standin = {}; }
  void TearDown() override {
    EXPECT_TRUE(standin.sets.empty()) << "a device set was not destroyed";
    EXPECT_EQ(standin.foreign_handles, 0) << "a call got a handle that was not open";
    EXPECT_EQ(standin.endless_writes, 0) << "a stalled write had no timeout to end it";
  }

  // Runs `step` and keeps what it wrote to the standard error stream.
  template <typename Step>
  auto capturing_stderr(Step step) {
    testing::internal::CaptureStderr();
    auto result = step();
    err_ = testing::internal::GetCapturedStderr();
    return result;
  }

  std::string err_;
};

#endif
