// SPDX-License-Identifier: MIT
// --list on the stand-in machine: one line per physical board, grouped by
// id-table row, each row in enumeration order; only boards whose serial
// Windows replaced are opened, to read it, and closed again.
#include <gtest/gtest.h>

#include <string>

#include "fwload.h"
#include "winusb_standin_fixture.h"

namespace {

class WinusbList : public StandinTest {
 protected:
  int list() {
    testing::internal::CaptureStdout();
    const int listed = capturing_stderr([] { return list_bootloaders(); });
    out_ = testing::internal::GetCapturedStdout();
    return listed;
  }
  std::string out_;
};

standin_device located(const char *id, const char *path, const char *information) {
  standin_device d{id};
  d.location_path = path;
  d.location_information = information;
  return d;
}

TEST_F(WinusbList, GroupsByTableRowAndOpensNothing) {
  standin.devices = {{"USB\\VID_2DFF&PID_1441\\C"},
                     {"USB\\VID_046D&PID_C52B\\5&2A3B&0&1"},
                     located("USB\\VID_2DFF&PID_1440\\b1", "PCIROOT(0)#PCI(1400)#USB(1)#USB(3)",
                             "Port_#0003.Hub_#0002"),
                     {"USB\\VID_6666&PID_9843\\A", CR_NO_SUCH_DEVNODE},
                     located("USB\\VID_2DFF&PID_1440\\B2", "", "Port_#0001.Hub_#0001"),
                     {"USB\\VID_6666&PID_9843\\A2"}};
  EXPECT_EQ(list(), 4);
  EXPECT_EQ(out_,
            "6666:9843 port - serial A2\n"
            "2dff:1440 port PCIROOT(0)#PCI(1400)#USB(1)#USB(3) serial B1\n"
            "2dff:1440 port Port_#0001.Hub_#0001 serial B2\n"
            "2dff:1441 port - serial C\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_TRUE(standin.opens.empty());
  EXPECT_TRUE(standin.initialized.empty());
}

TEST_F(WinusbList, CompositeBoardOnceAndSerialStringsWhereWindowsMadeUpTheId) {
  standin.devices = {
      child_of("USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000", 1,
               {"{8FE6D4D7-49DD-41E7-9486-49AFC6BFE475}"}),
      located("USB\\VID_2DFF&PID_1440\\5&2A3B&0&3", "PCIROOT(0)#PCI(1400)#USB(2)", ""),
      child_of("USB\\VID_2DFF&PID_1440&MI_01\\6&1A2B&0&0001", 1, {}),
      with_serial_string("USB\\VID_2DFF&PID_1441\\5&2A3B&0&4", "lab-7"),
      {"USB\\VID_2DFF&PID_1441\\5&2A3B&0&5"}};
  standin.devices[1].serial_string = "bl0001";
  EXPECT_EQ(list(), 3);
  EXPECT_EQ(out_,
            "2dff:1440 port PCIROOT(0)#PCI(1400)#USB(2) serial bl0001\n"
            "2dff:1441 port - serial lab-7\n"
            "2dff:1441 port - serial \n");
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(standin.writes.empty());
  EXPECT_TRUE(standin.files.empty());
  EXPECT_TRUE(standin.interfaces.empty());
}

TEST_F(WinusbList, NoneOrNoDeviceSet) {
  standin.devices = {{"USB\\VID_046D&PID_C52B\\5&2A3B&0&1"}};
  EXPECT_EQ(list(), 0);
  EXPECT_EQ(out_, "");

  standin.classdev_fails = true;
  EXPECT_EQ(list(), 0);
  EXPECT_EQ(err_, "get classdev failed\n");
}

}  // namespace
