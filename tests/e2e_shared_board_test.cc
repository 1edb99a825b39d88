// SPDX-License-Identifier: MIT
// Two fwload-libusb runs against one board: the second starts while the
// first holds the board's interface, so its claim and its first write are
// refused as the kernel refuses them; the board sees one dialogue only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

std::string read_text(const std::string &path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

TEST(SharedBoard, OneRunLoadsTheOtherIsRefused) {
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  write_file(image, pattern_bytes(size_t{119} * 2048, 5));
  const std::string report = dir.path + "/report";
  // The second run starts once the first has opened the board.
  const std::string script =
      "d=$0; img=$1; shift\n"
      "\"$@\" \"$img\" >\"$d/out-1\" 2>\"$d/err-1\" & first=$!\n"
      "while kill -0 $first 2>/dev/null &&"
      " ! grep -q continuing \"$d/err-1\"; do sleep 0.01; done\n"
      "\"$@\" \"$img\" >\"$d/out-2\" 2>\"$d/err-2\"; echo $? >\"$d/status-2\"\n"
      "wait $first; echo $? >\"$d/status-1\"\n";
  // The first run's post-erase byte stays in flight, the interface held,
  // until the board has seen the second run's claim.
  const run_result r = run_program(
      dir.path, emu_argv(report, {}, {"2dff:1440,hold=post-erase:claim:2"},
                         {"sh", "-c", script, dir.path, image, "FWLOAD"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(dir.path + "/status-1"), "0\n");
  EXPECT_EQ(read_text(dir.path + "/err-1"), "continuing with flashing\n");
  EXPECT_EQ(read_text(dir.path + "/status-2"), "1\n");
  EXPECT_EQ(read_text(dir.path + "/err-2"),
            "continuing with flashing\nerase error\n");

  const std::vector<device_report> devices = read_report(report);
  ASSERT_EQ(devices.size(), 1u);
  const device_report &board = devices[0];
  EXPECT_EQ(board.verdict.at("well-formed"), "yes")
      << board.verdict.at("reason");
  EXPECT_EQ(board.verdict.at("blocks"), "119");
  // Both claimed before use; the second's claim and erase were refused.
  EXPECT_EQ(board.device.at("claims"), "2");
  EXPECT_EQ(board.device.at("unclaimed-writes"), "0");
  EXPECT_EQ(board.device.at("refused"), "1");
}

}  // namespace
