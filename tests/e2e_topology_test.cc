// SPDX-License-Identifier: MIT
// Devices at port chains through hubs, as the real libusb sees them: the
// chain from libusb_get_port_numbers, the addresses the bus gave at each
// plug-in, and many boards at once found by fwload-libusb --list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

TEST(Topology, PortChainsThroughHubsAsLibusbSeesThem) {
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  const run_result r = run_program(
      dir.path, emu_argv(report, {},
                         {"2dff:1440,port=2.3", "2dff:1440,port=1.4.2", "2dff:1441"},
                         {USB_TOPOLOGY}));
  ASSERT_EQ(r.status, 0) << r.err;
  // Hubs come first, each at the plug-in of the first device behind it.
  EXPECT_EQ(r.out,
            "200-1 address 3 0000:0009\n"
            "200-1.4 address 4 0000:0009\n"
            "200-1.4.2 address 5 2dff:1440\n"
            "200-2 address 1 0000:0009\n"
            "200-2.3 address 2 2dff:1440\n"
            "200-3 address 6 2dff:1441\n");
  const std::vector<device_report> devices = read_report(report);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].device.at("port"), "200-2.3");
  EXPECT_EQ(devices[1].device.at("port"), "200-1.4.2");
  EXPECT_EQ(devices[2].device.at("port"), "200-3");
  EXPECT_EQ(devices[2].device.at("address"), "6");
}

class ManyBoards : public testing::TestWithParam<int> {};

// Eight ports, each with a hub of up to four boards.
TEST_P(ManyBoards, AllListedAtTheirPorts) {
  const int boards = GetParam();
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  std::vector<std::string> descs;
  for (int i = 0; i < boards; ++i) {
    char desc[64];
    snprintf(desc, sizeof desc, "2dff:1440,serial=S%02d,port=%d.%d", i + 1,
             i % 8 + 1, i / 8 + 1);
    descs.emplace_back(desc);
  }
  const run_result list =
      run_program(dir.path, emu_argv(report, {}, descs, {"FWLOAD", "--list"}));
  ASSERT_EQ(list.status, 0) << list.err;
  const std::vector<device_report> devices = read_report(report);
  ASSERT_EQ(devices.size(), static_cast<size_t>(boards));
  std::vector<std::string> want;
  for (const device_report &d : devices) {
    char line[96];
    snprintf(line, sizeof line, "2dff:1440 bus 200 device %03d port %s serial %s",
             std::stoi(d.device.at("address")), d.device.at("port").c_str(),
             d.device.at("serial").c_str());
    want.emplace_back(line);
  }
  std::vector<std::string> got;
  std::istringstream lines(list.out);
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  const run_result topology =
      run_program(dir.path, emu_argv(report, {}, descs, {USB_TOPOLOGY}));
  ASSERT_EQ(topology.status, 0) << topology.err;
  for (const device_report &d : devices) {
    EXPECT_NE(topology.out.find(d.device.at("port") + " address " +
                                d.device.at("address") + " 2dff:1440\n"),
              std::string::npos)
        << d.device.at("port");
  }
}

INSTANTIATE_TEST_SUITE_P(Quick, ManyBoards, testing::Values(16, 32));

}  // namespace
