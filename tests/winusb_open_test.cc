// Finding and opening the bootloader's device file: the walk over the USB
// device set, the choice among its instance IDs and the path opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport.h"
#include "winusb_case_name.h"
#include "winusb_standin_fixture.h"

namespace {

std::string path_for(const std::string &converted_id) {
  return "\\\\.\\" + converted_id + INTERFACE_CLASS;
}

class OpenUsb : public StandinTest {};

TEST_F(OpenUsb, OpensTheInterfaceOfTheMatchingDeviceForWinusb) {
  standin.devices = {{"USB\\ROOT_HUB30\\4&1C2D&0&0"},
                     {"USB\\VID_046D&PID_C52B\\5&2A3B&0&1"},
                     {"USB\\VID_2DFF&PID_1440\\BL0001"}};
  const HANDLE file = capturing_stderr([] { return open_usb(nullptr); });

  ASSERT_EQ(standin.classdev_calls.size(), 1u);
  const standin_classdev_call &set = standin.classdev_calls[0];
  EXPECT_FALSE(set.class_given);
  EXPECT_EQ(set.enumerator, "USB");
  EXPECT_FALSE(set.window_given);
  EXPECT_EQ(set.flags, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  EXPECT_FALSE(set.set_given || set.machine_given || set.reserved_given);

  ASSERT_EQ(standin.opens.size(), 1u);
  const standin_open &open = standin.opens[0];
  EXPECT_EQ(open.path, path_for("USB#VID_2DFF&PID_1440#BL0001"));
  EXPECT_EQ(open.access, GENERIC_READ | GENERIC_WRITE);
  EXPECT_EQ(open.share, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_FALSE(open.security_given);
  EXPECT_EQ(open.disposition, OPEN_EXISTING);
  EXPECT_EQ(open.flags, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED);
  EXPECT_FALSE(open.template_given);

  EXPECT_EQ(standin.files.count(file), 1u) << "not the handle CreateFileA gave";
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_EQ(err_, "");
  CloseHandle(file);
}

struct choice_case {
  const char *why;
  std::vector<standin_device> devices;
  const char *serial;
  const char *opened;  // the converted ID whose path is opened; null: none
};

void PrintTo(const choice_case &c, std::ostream *os) { *os << c.why; }

const choice_case CHOICE_CASES[] = {
    {"first in enumeration, not in table order",
     {{"USB\\VID_2DFF&PID_1441\\BL0002"}, {"USB\\VID_6666&PID_9843\\BL0001"}},
     nullptr, "USB#VID_2DFF&PID_1441#BL0002"},
    {"unreadable ID skipped",
     {{"USB\\VID_6666&PID_9843\\BL0001", CR_NO_SUCH_DEVNODE}, {"USB\\VID_2DFF&PID_1440\\BL0002"}},
     nullptr, "USB#VID_2DFF&PID_1440#BL0002"},
    {"composite child first",
     {{"USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000"}, {"USB\\VID_2DFF&PID_1440\\BL0001"}},
     nullptr, "USB#VID_2DFF&PID_1440&MI_00#6&1A2B&0&0000"},
    {"serial picks a later device",
     {{"USB\\VID_2DFF&PID_1440\\BL0001"}, {"USB\\VID_2DFF&PID_1441\\BL0002"}},
     "BL0002", "USB#VID_2DFF&PID_1441#BL0002"},
    {"serial of the VID text matches no device",
     {{"USB\\VID_2DFF&PID_1440\\BL0001"}, {"USB\\VID_2DFF&PID_1441\\BL0002"}},
     "2DFF", nullptr},
    {"no bootloader among the devices",
     {{"USB\\ROOT_HUB30\\4&1C2D&0&0"}, {"USB\\VID_6666&PID_1440\\BL0001"}},
     nullptr, nullptr},
    {"no device at all", {}, nullptr, nullptr},
};

class OpenUsbChoice : public StandinTest,
                      public testing::WithParamInterface<choice_case> {};

TEST_P(OpenUsbChoice, OpensOnlyTheChosenDeviceAndDestroysTheSetOnce) {
  const choice_case &c = GetParam();
  standin.devices = c.devices;
  const HANDLE file = capturing_stderr([&] { return open_usb(c.serial); });

  if (c.opened != nullptr) {
    ASSERT_EQ(standin.opens.size(), 1u);
    EXPECT_EQ(standin.opens[0].path, path_for(c.opened));
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  } else {
    EXPECT_TRUE(standin.opens.empty());
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  }
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_EQ(err_, "");
}

INSTANTIATE_TEST_SUITE_P(Machines, OpenUsbChoice, testing::ValuesIn(CHOICE_CASES),
                         case_name<choice_case>);

TEST_F(OpenUsb, DeviceFileThatWillNotOpenIsNoDevice) {
  standin.devices = {{"USB\\VID_2DFF&PID_1440\\BL0001"}};
  standin.unopenable_paths = {path_for("USB#VID_2DFF&PID_1440#BL0001")};
  const HANDLE file = capturing_stderr([] { return open_usb(nullptr); });

  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(standin.opens.size(), 1u);
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_EQ(err_, "");
}

TEST_F(OpenUsb, SetThatCannotBeBuiltIsReportedAndNothingIsDestroyed) {
  standin.classdev_fails = true;
  standin.devices = {{"USB\\VID_2DFF&PID_1440\\BL0001"}};
  const HANDLE file = capturing_stderr([] { return open_usb(nullptr); });

  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(err_, "get classdev failed\n");
  EXPECT_EQ(standin.sets_destroyed, 0);
  EXPECT_TRUE(standin.opens.empty());
}

}  // namespace
