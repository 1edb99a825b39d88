// SPDX-License-Identifier: MIT
// The emulated nodes' descriptors in the command: as many held open at
// once as a production line has boards, and none lost when threads open
// them together. Cases judge what happened; a time bound only ends a hang.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Beyond the 50 descriptors umockdev's preload keeps for emulated nodes:
// 64 boards open at once, each with its serial read and its image loaded.
TEST(EmuDescriptors, SixtyFourBoardsAtOnceEachLoaded) {
  constexpr int BOARDS = 64;
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  write_file(image, pattern_bytes(size_t{2} * 2048, 11));
  std::vector<std::string> devices;
  for (int n = 1; n <= BOARDS; ++n) devices.push_back("2dff:1440,serial=B" + two_digits(n));
  const std::string report = dir.path + "/report";
  const run_result r = run_program(
      dir.path, emu_argv(report, {}, devices,
                         {"FWLOAD", "--each", "--count", std::to_string(BOARDS), image}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("summary: 64 loaded, 0 failed\n"), std::string::npos) << r.err;
  const std::vector<device_report> seen = read_report(report);
  ASSERT_EQ(seen.size(), size_t{BOARDS});
  for (const device_report &d : seen) {
    EXPECT_EQ(d.verdict.at("well-formed"), "yes") << d.device.at("serial");
    EXPECT_EQ(d.verdict.at("blocks"), "2") << d.device.at("serial");
  }
}

// Sixteen threads open one node together, 2000 times: every open reaches
// the emulation. Before the layer's own table, every run here lost some of
// the 32000, with a busy loop on each CPU beside it too (9 to 35 in 10
// runs); eight threads 2000 times lost none in 2 runs of 20 under that load.
TEST(EmuDescriptors, SimultaneousOpensAreNeverLost) {
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  const run_result r = run_program(
      dir.path, {FWLOAD_EMU, "--report", report, "--device", "2dff:1440", "--", SIMULTANEOUS_OPENS,
                 "/dev/bus/usb/200/001", "16", "2000"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "opens=32000 lost=0 failed=0\n");
  const std::vector<device_report> seen = read_report(report);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].device.at("open-attempts"), "32000");
  EXPECT_EQ(seen[0].device.at("opens"), "32000");
}

// umockdev's preload kept a slot for each open the node refused (mode 000)
// and aborted at the 51st.
TEST(EmuDescriptors, RefusedOpensUseUpNothing) {
  scratch_dir dir;
  const run_result r = run_program(
      dir.path, {FWLOAD_EMU, "--device", "2dff:1440,denied", "--",
                 "/usr/bin/python3", "-c",
                 "import os\n"
                 "refused = 0\n"
                 "for _ in range(60):\n"
                 "    try:\n"
                 "        os.close(os.open('/dev/bus/usb/200/001', os.O_RDWR))\n"
                 "    except PermissionError:\n"
                 "        refused += 1\n"
                 "print('refused', refused)\n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "refused 60\n");
}

}  // namespace
