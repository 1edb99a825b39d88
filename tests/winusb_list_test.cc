// --list on the stand-in machine: bootloaders grouped by id-table row, each
// row in enumeration order; nothing opened.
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

TEST_F(WinusbList, GroupsByTableRowAndOpensNothing) {
  standin.devices = {{"USB\\VID_2DFF&PID_1441\\C"},
                     {"USB\\VID_046D&PID_C52B\\5&2A3B&0&1"},
                     {"USB\\VID_2DFF&PID_1440\\B1"},
                     {"USB\\VID_6666&PID_9843\\A", CR_NO_SUCH_DEVNODE},
                     {"USB\\VID_2DFF&PID_1440\\B2"},
                     {"USB\\VID_6666&PID_9843\\A2"}};
  EXPECT_EQ(list(), 4);
  EXPECT_EQ(out_,
            "USB\\VID_6666&PID_9843\\A2\n"
            "USB\\VID_2DFF&PID_1440\\B1\n"
            "USB\\VID_2DFF&PID_1440\\B2\n"
            "USB\\VID_2DFF&PID_1441\\C\n");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_TRUE(standin.opens.empty());
  EXPECT_TRUE(standin.initialized.empty());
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
