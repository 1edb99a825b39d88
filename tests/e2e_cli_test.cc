// SPDX-License-Identifier: MIT
// fwload-libusb run for real under the emulated bootloader: --list, the
// progress line on a terminal, and an image that cannot be read.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace {

TEST(E2eList, GroupsBootloadersByTableRowAndWritesNothing) {
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  // The bus lists the last device first.
  const run_result r = run_program(
      dir.path, emu_argv(report, {},
                          {"2dff:1440,serial=B2", "1234:5678,serial=X",
                           "2dff:1440,serial=B1,serial-stall", "2dff:1441,serial=C",
                           "6666:9843,serial=A"},
                          {"FWLOAD", "--list"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "6666:9843 bus 200 device 005 port 200-5 serial A\n"
            "2dff:1440 bus 200 device 003 port 200-3 serial \n"
            "2dff:1440 bus 200 device 001 port 200-1 serial B2\n"
            "2dff:1441 bus 200 device 004 port 200-4 serial C\n");
  EXPECT_EQ(r.err, "");
  for (const device_report &d : read_report(report)) {
    EXPECT_EQ(d.device.at("claims"), "0") << d.device.at("desc");
    EXPECT_TRUE(d.messages.empty()) << d.device.at("desc");
  }
}

TEST(E2eList, NoBootloaderIsAFailure) {
  scratch_dir dir;
  const run_result r = run_program(
      dir.path, emu_argv(dir.path + "/report", {}, {"1234:5678,serial=X"}, {"FWLOAD", "--list"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "no bootloader found\n");
}

// Runs `argv` with all three standard streams on a new pseudo-terminal and
// returns everything the terminal received.
std::string run_on_terminal(const std::vector<std::string> &argv, int *status) {
  std::vector<char *> args;
  args.reserve(argv.size() + 1);
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  std::string screen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      screen.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the last writer has gone
    }
  }
  close(master);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return screen;
}

// What stays on the screen: a carriage return goes back to the start of the
// line, later text overwrites, spaces that clear a line leave nothing.
std::vector<std::string> screen_lines(const std::string &screen) {
  std::vector<std::string> lines{""};
  size_t column = 0;
  for (const char c : screen) {
    std::string &line = lines.back();
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  for (std::string &line : lines) line.erase(line.find_last_not_of(' ') + 1);
  if (lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(E2eTerminal, ProgressIsDrawnInPlaceAndLeavesTheFixedLines) {
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  const std::vector<uint8_t> file = pattern_bytes(4 * 2048 + 9, 3);
  write_file(image, file);
  const std::string report = dir.path + "/report";

  int status = -1;
  const std::string screen = run_on_terminal(
      emu_argv(report, {}, {"6666:9843,image=" + dir.path + "/received"}, {"FWLOAD", image}),
      &status);
  EXPECT_EQ(status, 0) << screen;
  EXPECT_NE(screen.find("erasing..."), std::string::npos) << screen;
  for (const char *step : {"block 1 of 5", "block 5 of 5"}) {
    EXPECT_NE(screen.find(step), std::string::npos) << step;
  }
  EXPECT_EQ(screen_lines(screen), std::vector<std::string>{"continuing with flashing"}) << screen;
  const std::vector<device_report> devices = read_report(report);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(transcript_summary(devices[0]), "E1 00 H1 D1 H2 D2 H3 D3 H4 D4 H5 D5 E0");
  EXPECT_EQ(read_file(dir.path + "/received"),
            expected_image(transcript_summary(devices[0]), file));
}

TEST(E2eTerminal, AFailureStandsOnALineOfItsOwn) {
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  write_file(image, pattern_bytes(size_t{4} * 2048, 5));
  int status = -1;
  const std::string screen = run_on_terminal(
      emu_argv(dir.path + "/report", {}, {"6666:9843,fault=stall@data3"}, {"FWLOAD", image}),
      &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(screen.find("block 3 of 4"), std::string::npos) << screen;
  EXPECT_EQ(screen_lines(screen),
            (std::vector<std::string>{"continuing with flashing", "error during flashing"}))
      << screen;
}

TEST(E2eReadError, IsAFailureAndTheEndCommandIsNotSent) {
  scratch_dir dir;
  const std::string report = dir.path + "/report";
  // Opens for reading, but reading at offset 0 fails.
  const run_result r = run_program(
      dir.path, emu_argv(report, {}, {"6666:9843"}, {"FWLOAD", "/proc/self/mem"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "continuing with flashing\ncannot read firmware /proc/self/mem\n");
  const std::vector<device_report> devices = read_report(report);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(transcript_summary(devices[0]), "E1 00");
}

// umockdev names each program's uevent socket after a descriptor number;
// taking those numbers first makes libusb's start fail, as it does where
// the udev monitor cannot be had.
const char TAKE_UEVENT_SOCKETS_THEN_EXEC[] =
    "for n in 3 4 5 6 7 8 9 10 11 12; do mkdir \"$UMOCKDEV_DIR/event$n\"; done; "
    "exec \"$0\" \"$1\"";

TEST(Slow_E2eLibusbStart, AFailedStartIsAFailedAttemptNotACrash) {
  scratch_dir dir;
  const std::string image = dir.path + "/firmware.bin";
  write_file(image, pattern_bytes(5000, 1));
  const run_result r = run_program(
      dir.path,
      emu_argv(dir.path + "/report", {}, {"2dff:1440"},
                {"/bin/sh", "-c", TAKE_UEVENT_SOCKETS_THEN_EXEC, FWLOAD_LIBUSB, image}));
  std::string retries;
  for (int i = 0; i < 16; ++i) retries += "cannot open usb connection, trying again\n";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, retries + "cannot open usb connection, giving up\n");
}

}  // namespace
