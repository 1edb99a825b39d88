// SPDX-License-Identifier: MIT
// Confirmed boots on the stand-in machine: after the end command the board
// leaves its location and something comes back there (or not), between
// two of the program's pauses; fwload-winusb follows the board by its
// location path and opens nothing that comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "winusb_run_fixture.h"

namespace {

const char BOARD[] = "USB\\VID_2DFF&PID_1440\\BL0001";
const char OTHER_BOARD[] = "USB\\VID_6666&PID_9843\\BL0002";
const char APP[] = "USB\\VID_2DFF&PID_0001\\APP0001";

// What the board does once its end command has arrived.
enum next_step { STAYS, APP_BACK, APP_ELSEWHERE, BOOTLOADER_BACK, GONE };

struct winusb_boot_case {
  const char *name;
  next_step next;
  std::string message;  // "" when it booted
  std::string boot;
};

void PrintTo(const winusb_boot_case &c, std::ostream *os) { *os << c.name; }

bool end_taken(const char *id) {
  const std::vector<bytes> got = writes_to(id);
  return !got.empty() && got.back() == bytes{0xE0};
}

// The board at root port `port` is replaced as told at the first pause
// after its end command; `arrival` is the newcomer's.
void replace_after_end(const char *id, int port, next_step next, unsigned long long arrival) {
  for (size_t i = 0; i < standin.devices.size(); ++i) {
    if (standin.devices[i].instance_id != id) continue;
    if (next == STAYS) return;
    standin.devices.erase(standin.devices.begin() + static_cast<long>(i));
    break;
  }
  if (next == APP_BACK) standin.devices.push_back(plugged(APP, port, arrival));
  if (next == APP_ELSEWHERE) standin.devices.push_back(plugged(APP, port + 5, arrival));
  if (next == BOOTLOADER_BACK) standin.devices.push_back(plugged(id, port, arrival));
}

class WinusbBoot : public StandinRun, public testing::WithParamInterface<winusb_boot_case> {};

TEST_P(WinusbBoot, TheBoardIsFollowedByItsLocation) {
  const winusb_boot_case &c = GetParam();
  standin.devices = {plugged(BOARD, 1, 11)};
  bool done = false;
  standin.on_sleep = [&c, &done](size_t) {
    const standin_lock hold;
    if (done || !end_taken(BOARD)) return;
    done = true;
    replace_after_end(BOARD, 1, c.next, 21);
  };
  const std::string log = (dir_ / "boot.jsonl").string();
  const int status = run({"--log", log, "--expect-app", "2dff:0001", "--boot-wait", "1",
                          write_image(bytes(3000, 7))});
  const std::vector<std::string> lines = lines_of(err_);
  ASSERT_EQ(lines.size(), c.message.empty() ? 2u : 3u) << err_;
  EXPECT_EQ(lines[0], "continuing with flashing");
  if (c.message.empty()) {
    EXPECT_EQ(status, 0);
    EXPECT_EQ(lines[1].rfind("result: booted in ", 0), 0u) << lines[1];
  } else {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(lines[1], c.message);
    EXPECT_EQ(lines[2], "result: not booted");
  }
  const auto records = read_log(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].at("boot"), c.boot);
  EXPECT_EQ(records[0].at("app_id"), c.message.empty() ? "2dff:0001" : "-");
  for (const std::string &path : device_opens()) EXPECT_EQ(path.find("VID_2DFF&PID_0001"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WinusbBoot,
    testing::Values(winusb_boot_case{"Confirmed", APP_BACK, "", "confirmed"},
                    winusb_boot_case{"BackInItsBootloader", BOOTLOADER_BACK,
                                     "came back in its bootloader", "bootloader"},
                    winusb_boot_case{"AtAnotherLocation", APP_ELSEWHERE, "application not seen",
                                     "not_seen"},
                    winusb_boot_case{"NeverComesBack", GONE, "application not seen", "not_seen"},
                    winusb_boot_case{"NeverLeaves", STAYS, "still in its bootloader", "stayed"}),
    [](const testing::TestParamInfo<winusb_boot_case> &info) {
      return std::string(info.param.name);
    });

class WinusbBootEach : public StandinRun {};

// Each board at its own location, at once: one boots, the other stays.
TEST_F(WinusbBootEach, EachBoardAtItsOwnLocation) {
  standin.devices = {plugged(BOARD, 1, 11), plugged(OTHER_BOARD, 2, 12)};
  bool done = false;
  standin.on_sleep = [&done](size_t) {
    const standin_lock hold;
    if (done || !end_taken(BOARD)) return;
    done = true;
    replace_after_end(BOARD, 1, APP_BACK, 21);
  };
  EXPECT_EQ(run({"--each", "--expect-app", "2dff:0001", "--boot-wait", "1",
                 write_image(bytes(3000, 9))}),
            1);
  auto lines = lines_by_board(err_);
  ASSERT_EQ(lines["[" + usb_port(1) + " BL0001]"].size(), 2u) << err_;
  EXPECT_EQ(lines["[" + usb_port(1) + " BL0001]"][1].rfind("result: booted in ", 0), 0u);
  EXPECT_EQ(lines["[" + usb_port(2) + " BL0002]"],
            (std::vector<std::string>{"continuing with flashing", "still in its bootloader",
                                      "result: not booted"}));
  EXPECT_EQ(lines[""], (std::vector<std::string>{"summary: 1 loaded, 1 failed"}));
}

class WinusbBootWatch : public StandinRun {};

size_t ends_taken(const char *id) {
  size_t n = 0;
  for (const bytes &w : writes_to(id)) n += w == bytes{0xE0};
  return n;
}

size_t lines_in(const std::string &path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// The station: the board comes back as its application, which is recorded
// on it; the application leaves and the board is plugged in again, a new
// board; Ctrl-C once both are recorded.
TEST_F(WinusbBootWatch, TheReturnIsRecordedOnTheBoardAndALaterPlugInIsANewBoard) {
  const bytes image(2500, 0x3C);
  standin.devices = {plugged(BOARD, 1, 11)};
  const std::string log = (dir_ / "station.jsonl").string();
  std::filesystem::remove(log);  // left by a run that was killed
  int step = 0;
  standin.on_sleep = [&step, log](size_t) {
    const standin_lock hold;
    const size_t ends = ends_taken(BOARD);
    const size_t records = lines_in(log);
    if ((step == 0 && ends == 1) || (step == 2 && ends == 2)) {
      replace_after_end(BOARD, 1, APP_BACK, step == 0 ? 21 : 41);
      ++step;
    } else if (step == 1 && records == 1) {
      standin.devices.clear();
      standin.devices.push_back(plugged(BOARD, 1, 31));
      ++step;
    } else if (step == 3 && records == 2) {
      ++step;
      EXPECT_TRUE(standin_console_event(CTRL_C_EVENT));
    }
  };
  EXPECT_EQ(run({"--watch", "--log", log, "--expect-app", "2dff:0001", "--boot-wait", "5",
                 write_image(image)}),
            0);
  auto lines = lines_by_board(err_);
  EXPECT_EQ(lines[""], (std::vector<std::string>{
                           "watching for bootloaders (polling), stop with Ctrl-C",
                           "stopping: waiting for the boards in flight",
                           "summary: 2 loaded, 0 failed"}));
  // The first run may still be printing its result when the board is back.
  std::vector<std::string> board = lines["[" + usb_port(1) + " BL0001]"];
  std::sort(board.begin(), board.end());
  ASSERT_EQ(board.size(), 4u) << err_;
  for (size_t i : {0u, 1u}) EXPECT_EQ(board[i], "continuing with flashing");
  for (size_t i : {2u, 3u}) EXPECT_EQ(board[i].rfind("result: booted in ", 0), 0u) << board[i];
  std::vector<bytes> twice = loading(image);
  const std::vector<bytes> once = twice;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(writes_to(BOARD), twice);
  const auto records = read_log(log);
  ASSERT_EQ(records.size(), 2u);
  for (const auto &r : records) EXPECT_EQ(r.at("boot"), "confirmed");
  for (const std::string &path : device_opens()) EXPECT_EQ(path.find("VID_2DFF&PID_0001"), std::string::npos);
}

}  // namespace
