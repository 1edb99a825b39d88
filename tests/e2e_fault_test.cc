// SPDX-License-Identifier: MIT
// fwload-libusb against a bootloader that misbehaves at each message of the
// dialogue, and against devices it cannot have: what it prints, its status,
// that nothing follows a failed write, and that it gives up within the
// failed write's timeout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

const std::string CONTINUING = "continuing with flashing\n";
const std::string ERASE_ERROR = "erase error\n";
const std::string FLASH_ERROR = "error during flashing\n";
const std::string RETRY = "cannot open usb connection, trying again\n";
const std::string GIVE_UP = "cannot open usb connection, giving up\n";
const std::string DENIED_HINT =
    "usb device found, but permission to open it was denied\n";

const std::string BOOTLOADER = "2dff:1440";

// Five blocks, the last one short: block 3 is a middle one, 5 the last.
constexpr long IMAGE_BYTES = 4 * 2048 + 300;

// The host's write timeouts, in seconds.
constexpr double ERASE_TIMEOUT = 5.0;
constexpr double POST_ERASE_TIMEOUT = 10.0;
constexpr double BLOCK_TIMEOUT = 1.0;
constexpr double END_TIMEOUT = 10.0;
// What the host may take beyond a timeout before its next step.
constexpr double GRACE = 0.2;
// The open attempts and their pauses.
constexpr double ALL_ATTEMPTS = 16.0 + 2.0;

struct fault_case {
  std::string name;
  std::vector<std::string> devices;  // bus order
  std::vector<std::string> args;     // "IMG" stands for the image file
  int status;
  std::string err;
  std::string received;  // of the first device, see transcript_summary
  int refused;           // writes the kernel refused after the failure
  // The faulty message's place in the transcript (from 1) and its timeout:
  // the next message or the end of the run must follow within it. 0: the
  // whole run must end within `seconds`.
  size_t faulty;
  double seconds;
  bool slow;
  std::string out = "";
};

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

// "H1 D1 ... Hn Dn"
std::string blocks(int n) {
  std::string text;
  for (int k = 1; k <= n; ++k) {
    text += (k == 1 ? "" : " ") + std::string("H") + std::to_string(k) +
            " D" + std::to_string(k);
  }
  return text;
}

std::string repeat(const std::string &text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

const std::string ALL_BLOCKS = blocks(5);

fault_case flash(const std::string &name, const std::string &fault,
                 int status, const std::string &err,
                 const std::string &received, size_t faulty, double timeout,
                 int refused = 0) {
  return {name,   {BOOTLOADER + ",fault=" + fault},
          {"IMG"}, status,
          err,    received,
          refused, faulty,
          timeout + GRACE, fault.compare(0, 5, "hang@") == 0};
}

const std::vector<fault_case> CASES = {
    // The erase command: refused, the run ends there.
    flash("erase_stall", "stall@erase", 1, CONTINUING + ERASE_ERROR,
          "E1:stall", 1, ERASE_TIMEOUT),
    flash("erase_short", "short@erase", 1, CONTINUING + ERASE_ERROR,
          "E1:short(0)", 1, ERASE_TIMEOUT),
    flash("erase_hang", "hang@erase", 1, CONTINUING + ERASE_ERROR, "E1:hang", 1,
          ERASE_TIMEOUT),
    flash("erase_unplug", "unplug@erase", 1, CONTINUING + ERASE_ERROR,
          "E1:unplug", 1, ERASE_TIMEOUT),
    {"erase_short_in_erase_mode",
     {BOOTLOADER + ",fault=short@erase"},
     {"erase", "all"},
     1,
     CONTINUING + ERASE_ERROR,
     "E2:short(0)",
     0,
     1,
     ERASE_TIMEOUT + GRACE,
     false},

    // The post-erase byte is not looked at; an unplugged device fails at
    // the first header instead, which the kernel refuses.
    flash("post_erase_stall", "stall@post-erase", 0, CONTINUING,
          "E1 00:stall " + ALL_BLOCKS + " E0", 2, POST_ERASE_TIMEOUT),
    flash("post_erase_short", "short@post-erase", 0, CONTINUING,
          "E1 00:short(0) " + ALL_BLOCKS + " E0", 2, POST_ERASE_TIMEOUT),
    flash("post_erase_hang", "hang@post-erase", 0, CONTINUING,
          "E1 00:hang " + ALL_BLOCKS + " E0", 2, POST_ERASE_TIMEOUT),
    flash("post_erase_unplug", "unplug@post-erase", 1,
          CONTINUING + FLASH_ERROR, "E1 00:unplug", 2, BLOCK_TIMEOUT, 1),

    // Headers and data: the run ends with the failed write, no end command.
    flash("header1_stall", "stall@header1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1:stall", 3, BLOCK_TIMEOUT),
    flash("header1_short", "short@header1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1:short(1)", 3, BLOCK_TIMEOUT),
    flash("header1_hang", "hang@header1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1:hang", 3, BLOCK_TIMEOUT),
    flash("header1_unplug", "unplug@header1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1:unplug", 3, BLOCK_TIMEOUT),
    flash("header3_stall", "stall@header3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3:stall", 7, BLOCK_TIMEOUT),
    flash("header3_short", "short@header3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3:short(1)", 7, BLOCK_TIMEOUT),
    flash("header3_hang", "hang@header3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3:hang", 7, BLOCK_TIMEOUT),
    flash("header3_unplug", "unplug@header3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3:unplug", 7, BLOCK_TIMEOUT),
    flash("data1_stall", "stall@data1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1 D1:stall", 4, BLOCK_TIMEOUT),
    flash("data1_short", "short@data1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1 D1:short(1024)", 4, BLOCK_TIMEOUT),
    flash("data1_hang", "hang@data1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1 D1:hang", 4, BLOCK_TIMEOUT),
    flash("data1_unplug", "unplug@data1", 1, CONTINUING + FLASH_ERROR,
          "E1 00 H1 D1:unplug", 4, BLOCK_TIMEOUT),
    flash("data3_stall", "stall@data3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3 D3:stall", 8, BLOCK_TIMEOUT),
    flash("data3_short", "short:2047@data3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3 D3:short(2047)", 8, BLOCK_TIMEOUT),
    flash("data3_hang", "hang@data3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3 D3:hang", 8, BLOCK_TIMEOUT),
    flash("data3_unplug", "unplug@data3", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(2) + " H3 D3:unplug", 8, BLOCK_TIMEOUT),
    flash("data5_stall", "stall@data5", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(4) + " H5 D5:stall", 12, BLOCK_TIMEOUT),
    flash("data5_short", "short:1@data5", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(4) + " H5 D5:short(1)", 12, BLOCK_TIMEOUT),
    flash("data5_hang", "hang@data5", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(4) + " H5 D5:hang", 12, BLOCK_TIMEOUT),
    flash("data5_unplug", "unplug@data5", 1, CONTINUING + FLASH_ERROR,
          "E1 00 " + blocks(4) + " H5 D5:unplug", 12, BLOCK_TIMEOUT),

    // The end command is not looked at either.
    flash("end_stall", "stall@end", 0, CONTINUING,
          "E1 00 " + ALL_BLOCKS + " E0:stall", 13, END_TIMEOUT),
    flash("end_short", "short@end", 0, CONTINUING,
          "E1 00 " + ALL_BLOCKS + " E0:short(0)", 13, END_TIMEOUT),
    flash("end_hang", "hang@end", 0, CONTINUING,
          "E1 00 " + ALL_BLOCKS + " E0:hang", 13, END_TIMEOUT),
    flash("end_unplug", "unplug@end", 0, CONTINUING,
          "E1 00 " + ALL_BLOCKS + " E0:unplug", 13, END_TIMEOUT),

    // Devices it cannot have. A claim that fails is silent: the first
    // write is refused.
    {"interface_busy",
     {BOOTLOADER + ",busy"},
     {"IMG"},
     1,
     CONTINUING + ERASE_ERROR,
     "",
     1,
     0,
     ERASE_TIMEOUT + GRACE,
     false},
    {"access_denied",
     {BOOTLOADER + ",denied"},
     {"IMG"},
     1,
     repeat(RETRY, 16) + GIVE_UP + DENIED_HINT,
     "",
     0,
     0,
     ALL_ATTEMPTS,
     true},
    // Gone before the last attempt: the hint is about the device as it is
    // when the tool gives up.
    {"access_denied_then_unplugged",
     {BOOTLOADER + ",denied,gone=2.5"},
     {"IMG"},
     1,
     repeat(RETRY, 16) + GIVE_UP,
     "",
     0,
     0,
     ALL_ATTEMPTS,
     true},
    // Asked for its serial at the first two attempts, then gone; the one
    // asked for arrives before the fourth.
    {"rejected_device_unplugged_between_attempts",
     {BOOTLOADER + ",serial=TARGET,after=2.5",
      BOOTLOADER + ",serial=OTHER,gone=1.5"},
     {"IMG", "TARGET"},
     0,
     repeat(RETRY, 3) + CONTINUING,
     "E1 00 " + ALL_BLOCKS + " E0",
     0,
     0,
     3.0 + 2.0,
     true,
     "string desc 5 OTHER\nstring desc 5 OTHER\nstring desc 6 TARGET\n"},
};

std::vector<fault_case> select(bool slow) {
  std::vector<fault_case> chosen;
  for (const fault_case &c : CASES) {
    if (c.slow == slow) chosen.push_back(c);
  }
  return chosen;
}

class Faults : public testing::TestWithParam<fault_case> {};

TEST_P(Faults, Run) {
  const fault_case &c = GetParam();
  scratch_dir dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string image_path = dir.path + "/firmware.bin";
  const std::vector<uint8_t> file =
      pattern_bytes(static_cast<size_t>(IMAGE_BYTES), 11);
  write_file(image_path, file);
  const std::string report_path = dir.path + "/report";
  const std::string received_path = dir.path + "/received";
  std::vector<std::string> descs = c.devices;
  descs[0] += ",image=" + received_path;
  std::vector<std::string> command{"FWLOAD"};
  for (const std::string &a : c.args) command.push_back(a == "IMG" ? image_path : a);

  const run_result r = run_program(dir.path, emu_argv(report_path, {}, descs, command));

  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  const std::vector<device_report> devices = read_report(report_path);
  ASSERT_EQ(devices.size(), c.devices.size());
  const device_report &device = devices[0];
  EXPECT_EQ(transcript_summary(device), c.received);
  // Behind a real kernel the device never learns what the kernel refused,
  // nor whether the host claimed the interface before it wrote.
  if (device.device.at("refused") != "-") {
    EXPECT_EQ(device.device.at("refused"), std::to_string(c.refused))
        << "writes after the failure";
  }
  if (device.device.at("unclaimed-writes") != "-") {
    EXPECT_EQ(device.device.at("unclaimed-writes"), "0");
  }
  for (size_t i = 1; i < devices.size(); ++i) {
    EXPECT_EQ(transcript_summary(devices[i]), "") << "device " << i + 1;
  }
  const std::vector<uint8_t> want = expected_image(c.received, file);
  EXPECT_TRUE(read_file(received_path) == want)
      << "received image differs from the file's blocks";

  // Times as the emulator saw them: arrivals and the command's end.
  const double ended = std::stod(read_report_header(report_path).at("ended"));
  const double slack = wrapper_slack();
  if (c.faulty == 0) {
    EXPECT_LT(ended, c.seconds + slack);
  } else {
    ASSERT_GE(device.messages.size(), c.faulty);
    const double at = std::stod(device.messages[c.faulty - 1].at("t"));
    const double next = c.faulty < device.messages.size()
                            ? std::stod(device.messages[c.faulty].at("t"))
                            : ended;
    EXPECT_LT(next - at, c.seconds + slack)
        << "the host waited too long after message " << c.faulty;
  }
}

std::string case_name(const testing::TestParamInfo<fault_case> &info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Quick, Faults, testing::ValuesIn(select(false)),
                         case_name);
INSTANTIATE_TEST_SUITE_P(Slow, Faults, testing::ValuesIn(select(true)),
                         case_name);

}  // namespace
