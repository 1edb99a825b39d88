// SPDX-License-Identifier: MIT
// Sixteen fwload-libusb runs at once on one bus of sixteen bootloaders,
// each told its own board's serial: every board gets its own image and
// nothing else, although every run opens the other boards to read their
// serials.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

constexpr int BOARDS = 16;

std::string board_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "BOARD-%02d", i);
  return name;
}

std::string read_text(const std::string &path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

size_t differing_bytes(const std::vector<uint8_t> &a,
                       const std::vector<uint8_t> &b) {
  size_t differ = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] != b[i]) ++differ;
  }
  return differ;
}

// libusb lists the bus in the reverse order of the devices' sysfs names,
// which sort as text: 200-9, ..., 200-2, 200-16, ..., 200-10, 200-1.
std::vector<int> list_order() {
  std::vector<int> order;
  for (int i = 1; i <= BOARDS; ++i) order.push_back(i);
  std::sort(order.begin(), order.end(), [](int a, int b) {
    return std::to_string(a) > std::to_string(b);
  });
  return order;
}

TEST(ParallelBoards, EachRunFlashesOnlyItsOwnBoard) {
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  std::vector<std::vector<uint8_t>> images;
  std::vector<std::string> argv{emu_program(), "--report", report};
  for (int i = 1; i <= BOARDS; ++i) {
    // Sizes from 2 to 47 blocks, every one with a short tail.
    const size_t size = static_cast<size_t>(i) * 3 * 2048 - 2048 +
                        static_cast<size_t>(97 * i);
    images.push_back(pattern_bytes(size, 100 + i));
    write_file(dir.path + "/image-" + std::to_string(i), images.back());
    argv.push_back("--device");
    argv.push_back("2dff:1440,serial=" + board_name(i) + ",image=" + dir.path +
                   "/received-" + std::to_string(i));
  }
  argv.insert(argv.end(), {"--", E2E_FLEET, dir.path, std::to_string(BOARDS)});
  const std::vector<std::string> fwload = fwload_command();
  argv.insert(argv.end(), fwload.begin(), fwload.end());

  const run_result r = run_program(dir.path, argv);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<device_report> devices = read_report(report);
  ASSERT_EQ(devices.size(), static_cast<size_t>(BOARDS));

  size_t misdelivered = 0;
  for (int i = 1; i <= BOARDS; ++i) {
    SCOPED_TRACE(board_name(i));
    const std::string n = std::to_string(i);
    EXPECT_EQ(read_text(dir.path + "/status-" + n), "0\n");
    EXPECT_EQ(read_text(dir.path + "/err-" + n), "continuing with flashing\n");
    // A run asks the boards in libusb's order and stops at its own.
    std::string opened;
    for (const int k : list_order()) {
      opened += "string desc 8 " + board_name(k) + "\n";
      if (k == i) break;
    }
    EXPECT_EQ(read_text(dir.path + "/out-" + n), opened);

    const device_report &board = devices[static_cast<size_t>(i) - 1];
    EXPECT_EQ(board.verdict.at("well-formed"), "yes")
        << board.verdict.at("reason");
    EXPECT_EQ(board.device.at("claims"), "1");
    EXPECT_EQ(board.device.at("unclaimed-writes"), "0");
    const std::string summary = transcript_summary(board);
    const std::vector<uint8_t> want =
        expected_image(summary, images[static_cast<size_t>(i) - 1]);
    EXPECT_EQ(want.size(), (images[static_cast<size_t>(i) - 1].size() + 2047) /
                               2048 * 2048);
    const std::vector<uint8_t> got = read_file(dir.path + "/received-" + n);
    const size_t wrong = differing_bytes(got, want);
    EXPECT_EQ(wrong, 0u);
    misdelivered += wrong;
  }
  RecordProperty("boards", BOARDS);
  RecordProperty("misdelivered_bytes", static_cast<int>(misdelivered));
  printf("parallel: %d boards, %zu bytes misdelivered\n", BOARDS, misdelivered);
}

}  // namespace
