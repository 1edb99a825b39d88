// SPDX-License-Identifier: MIT
// Finding and opening the bootloader's device file: the walk over the USB
// device set, the choice among its boards by serial and the path opened,
// which Windows lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport.h"
#include "winusb_case_name.h"
#include "winusb_standin_fixture.h"

namespace {

// A WinUSB binding's interface class, in the case INF files tend to use.
const std::string BINDING_GUID = "{8FE6D4D7-49DD-41E7-9486-49AFC6BFE475}";
const std::string BINDING_PATH_GUID = "{8fe6d4d7-49dd-41e7-9486-49afc6bfe475}";

class OpenUsb : public StandinTest {
 protected:
  winusb_board opened{};
};

TEST_F(OpenUsb, OpensTheInterfaceOfTheMatchingDeviceForWinusb) {
  standin.devices = {{"USB\\ROOT_HUB30\\4&1C2D&0&0"},
                     {"USB\\VID_046D&PID_C52B\\5&2A3B&0&1"},
                     {"USB\\VID_2DFF&PID_1440\\BL0001"}};
  const HANDLE file = capturing_stderr([&] { return open_usb(serial_filter(nullptr), &opened); });

  ASSERT_EQ(standin.classdev_calls.size(), 1u);
  const standin_classdev_call &set = standin.classdev_calls[0];
  EXPECT_FALSE(set.class_given);
  EXPECT_EQ(set.enumerator, "USB");
  EXPECT_FALSE(set.window_given);
  EXPECT_EQ(set.flags, DIGCF_PRESENT | DIGCF_ALLCLASSES);
  EXPECT_FALSE(set.set_given || set.machine_given || set.reserved_given);

  ASSERT_EQ(standin.opens.size(), 1u);
  const standin_open &open = standin.opens[0];
  EXPECT_EQ(open.path, listed_path("USB#VID_2DFF&PID_1440#BL0001"));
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
  std::string opened;  // the path the returned file was opened on; "": none
};

void PrintTo(const choice_case &c, std::ostream *os) { *os << c.why; }

const char COMPOSITE[] = "USB\\VID_2DFF&PID_1440\\BL0001";
const char CHILD[] = "USB\\VID_2DFF&PID_1440&MI_00\\6&1A2B&0&0000";
const std::string CHILD_PATH = listed_path("USB#VID_2DFF&PID_1440&MI_00#6&1A2B&0&0000",
                                           BINDING_PATH_GUID);

const choice_case CHOICE_CASES[] = {
    {"first in enumeration, not in table order",
     {{"USB\\VID_2DFF&PID_1441\\BL0002"}, {"USB\\VID_6666&PID_9843\\BL0001"}},
     nullptr, listed_path("USB#VID_2DFF&PID_1441#BL0002")},
    {"unreadable ID skipped",
     {{"USB\\VID_6666&PID_9843\\BL0001", CR_NO_SUCH_DEVNODE}, {"USB\\VID_2DFF&PID_1440\\BL0002"}},
     nullptr, listed_path("USB#VID_2DFF&PID_1440#BL0002")},
    {"serial picks a later device",
     {{"USB\\VID_2DFF&PID_1440\\BL0001"}, {"USB\\VID_2DFF&PID_1441\\BL0002"}},
     "BL0002", listed_path("USB#VID_2DFF&PID_1441#BL0002")},
    {"lower-case serial that Windows upper-cased",
     {{"USB\\VID_2DFF&PID_1440\\BL0001"}, {"USB\\VID_2DFF&PID_1441\\bl00x2"}},
     "bl00x2", listed_path("USB#VID_2DFF&PID_1441#BL00X2")},
    {"serial of the VID text matches no device",
     {{"USB\\VID_2DFF&PID_1440\\BL0001"}, {"USB\\VID_2DFF&PID_1441\\BL0002"}},
     "2DFF", ""},
    {"generated ID chosen by its serial string",
     {with_serial_string("USB\\VID_2DFF&PID_1440\\5&2A3B&0&1", "bl 0001"),
      with_serial_string("USB\\VID_2DFF&PID_1440\\5&2A3B&0&2", "bl 0002")},
     "bl 0002", listed_path("USB#VID_2DFF&PID_1440#5&2A3B&0&2")},
    {"serial string compared exactly",
     {with_serial_string("USB\\VID_2DFF&PID_1440\\5&2A3B&0&1", "bl 0001")},
     "BL 0001", ""},
    {"generated segment is no serial",
     {with_serial_string("USB\\VID_2DFF&PID_1440\\5&2A3B&0&1", "bl 0001")},
     "5&2A3B&0&1", ""},
    {"generated ID without serial string",
     {{"USB\\VID_2DFF&PID_1440\\5&2A3B&0&1"}}, "", ""},
    {"composite board opened through its child, child first",
     {child_of(CHILD, 1, {BINDING_GUID}), {COMPOSITE}, {"USB\\VID_2DFF&PID_1441\\BL0002"}},
     nullptr, CHILD_PATH},
    {"composite board chosen by its parent's serial",
     {{"USB\\VID_2DFF&PID_1441\\BL0002"}, {COMPOSITE}, child_of(CHILD, 1, {BINDING_GUID})},
     "bl0001", CHILD_PATH},
    {"composite child's class after an entry that is no GUID",
     {{COMPOSITE}, child_of(CHILD, 0, {"{8FE6D4D7-49DD-41E7-9486-49AFC6BFE47}", BINDING_GUID})},
     nullptr, CHILD_PATH},
    {"built path when Windows lists none",
     {[] {
       standin_device d{"USB\\VID_2DFF&PID_1440\\BL0001"};
       d.interfaces_listed = false;
       return d;
     }()},
     nullptr, "\\\\.\\USB#VID_2DFF&PID_1440#BL0001" + INTERFACE_CLASS},
    {"no bootloader among the devices",
     {{"USB\\ROOT_HUB30\\4&1C2D&0&0"}, {"USB\\VID_6666&PID_1440\\BL0001"}},
     nullptr, ""},
    {"no device at all", {}, nullptr, ""},
};

class OpenUsbChoice : public OpenUsb,
                      public testing::WithParamInterface<choice_case> {};

TEST_P(OpenUsbChoice, OpensOnlyTheChosenDeviceAndDestroysTheSetOnce) {
  const choice_case &c = GetParam();
  standin.devices = c.devices;
  const HANDLE file = capturing_stderr([&] { return open_usb(serial_filter(c.serial), &opened); });

  if (!c.opened.empty()) {
    // Serial strings are read through files closed again.
    ASSERT_FALSE(standin.opens.empty());
    EXPECT_EQ(standin.opens.back().path, c.opened);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(standin.files.size(), 1u);
    CloseHandle(file);
  } else {
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(standin.files.empty());
  }
  EXPECT_TRUE(standin.interfaces.empty());
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_EQ(err_, "");
}

INSTANTIATE_TEST_SUITE_P(Machines, OpenUsbChoice, testing::ValuesIn(CHOICE_CASES),
                         case_name<choice_case>);

TEST_F(OpenUsb, WithoutSerialOnlyTheChosenDeviceIsOpened) {
  standin.devices = {with_serial_string("USB\\VID_2DFF&PID_1440\\5&2A3B&0&1", "bl 0001"),
                     {"USB\\VID_2DFF&PID_1441\\BL0002"}};
  const HANDLE file = capturing_stderr([&] { return open_usb(serial_filter(nullptr), &opened); });
  ASSERT_EQ(standin.opens.size(), 1u);
  EXPECT_TRUE(standin.initialized.empty());
  CloseHandle(file);
}

TEST_F(OpenUsb, DeviceFileThatWillNotOpenIsNoDevice) {
  standin.devices = {{"USB\\VID_2DFF&PID_1440\\BL0001"}};
  standin.unopenable_paths = {listed_path("USB#VID_2DFF&PID_1440#BL0001")};
  const HANDLE file = capturing_stderr([&] { return open_usb(serial_filter(nullptr), &opened); });

  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(standin.opens.size(), 1u);
  EXPECT_EQ(standin.sets_destroyed, 1);
  EXPECT_EQ(err_, "");
}

TEST_F(OpenUsb, SetThatCannotBeBuiltIsReportedAndNothingIsDestroyed) {
  standin.classdev_fails = true;
  standin.devices = {{"USB\\VID_2DFF&PID_1440\\BL0001"}};
  const HANDLE file = capturing_stderr([&] { return open_usb(serial_filter(nullptr), &opened); });

  EXPECT_EQ(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(err_, "get classdev failed\n");
  EXPECT_EQ(standin.sets_destroyed, 0);
  EXPECT_TRUE(standin.opens.empty());
}

}  // namespace
