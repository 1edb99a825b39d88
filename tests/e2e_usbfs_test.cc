// SPDX-License-Identifier: MIT
// The emulated node against the kernel's usbfs rules, through the real
// ioctls: who may claim interface 0, which requests a cancel reaches, what
// a cancelled or faulted request reports, and that a blocking reap waits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string NODE = "/dev/bus/usb/200/001";

struct usbfs_case {
  std::string name;
  std::string device;
  // Each step and the kernel's answer to it, as usbfs_probe prints them.
  std::vector<std::pair<std::string, std::string>> steps;
};

void PrintTo(const usbfs_case &c, std::ostream *os) { *os << c.name; }

class UsbfsModel : public testing::TestWithParam<usbfs_case> {};

TEST_P(UsbfsModel, AnswersAsTheKernel) {
  const usbfs_case &c = GetParam();
  scratch_dir dir;
  std::vector<std::string> command{USBFS_PROBE, NODE};
  std::string want;
  for (const auto &step : c.steps) {
    command.push_back(step.first);
    want += step.first + " " + step.second + "\n";
  }
  const run_result r = run_program(
      dir.path, emu_argv(dir.path + "/report", {}, {c.device}, command));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, want);
}

const std::vector<usbfs_case> CASES = {
    {"one_owner_per_interface",
     "2dff:1440",
     {{"open:a", "0"},
      {"open:b", "0"},
      {"claim:a:1", "-1 ENOENT"},
      {"claim:a:32", "-1 EINVAL"},
      {"claim:a:0", "0"},
      {"claim:a:0", "0"},
      {"claim:b:0", "-1 EBUSY"},
      {"release:b:0", "-1 EINVAL"},
      {"submit:b:e1", "-1 EBUSY"},
      {"release:a:0", "0"},
      {"release:a:0", "-1 EINVAL"},
      // A submit claims a free interface on the way.
      {"submit:b:e1", "0"},
      {"claim:a:0", "-1 EBUSY"},
      {"reap:b", "0 status=0 actual=1"},
      // Closing lets go (a moment later: the emulator hears of it).
      {"close:b", "0"},
      {"claimwait:a:0", "0"}}},
    {"busy_interface",
     "2dff:1440,busy",
     {{"open:a", "0"}, {"claim:a:0", "-1 EBUSY"}, {"submit:a:e1", "-1 EBUSY"}}},
    {"cancel_reaches_only_pending_requests",
     "2dff:1440",
     {{"open:a", "0"},
      {"claim:a:0", "0"},
      {"submit:a:e1", "0"},
      {"discard:a", "-1 EINVAL"},
      {"reapnb:a", "0 status=0 actual=1"},
      {"discard:a", "-1 EINVAL"},
      {"reapnb:a", "-1 EAGAIN"}}},
    {"cancelled_hang_keeps_bytes_taken",
     "2dff:1440,fault=hang:1000@data1",
     {{"open:a", "0"},
      {"claim:a:0", "0"},
      {"submit:a:e401", "0"},
      {"reap:a", "0 status=0 actual=2"},
      {"submit:a:data", "0"},
      {"reapnb:a", "-1 EAGAIN"},
      {"discard:a", "0"},
      {"reap:a", "0 status=-2 actual=1000"}}},
    {"stall_after_some_bytes",
     "2dff:1440,fault=stall:512@data1",
     {{"open:a", "0"},
      {"claim:a:0", "0"},
      {"submit:a:e401", "0"},
      {"reap:a", "0 status=0 actual=2"},
      {"submit:a:data", "0"},
      {"reap:a", "0 status=-32 actual=512"}}},
    // A blocking reap waits for the request; the unplug ends it.
    {"blocking_reap_waits",
     "2dff:1440,fault=hang@erase,gone=reap:2",
     {{"open:a", "0"},
      {"claim:a:0", "0"},
      {"submit:a:e1", "0"},
      {"reapnb:a", "-1 EAGAIN"},
      {"reap:a", "0 status=-108 actual=0"},
      {"reap:a", "-1 ENODEV"},
      {"claim:a:0", "-1 ENODEV"}}},
};

std::string case_name(const testing::TestParamInfo<usbfs_case> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Quick, UsbfsModel, testing::ValuesIn(CASES),
                         case_name);

}  // namespace
