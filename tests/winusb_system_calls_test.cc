// SPDX-License-Identifier: MIT
// Before a station told twice to stop ends the process at once (std::_Exit,
// which is ExitProcess on Windows), no thread of the program may be inside
// SetupAPI or CfgMgr: the second request waits for the one inside to leave
// and lets none in after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "board.h"
#include "platform.h"
#include "winusb_standin_fixture.h"

namespace {

size_t walks_so_far() {
  const standin_lock hold;
  return standin.classdev_calls.size();
}

// Waits until `done` holds; false after a minute (a hang, not a duration).
bool eventually(const std::function<bool()> &done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void walk_device_set() {
  std::vector<board> boards(MAX_BOARDS);
  find_bootloaders(serial_filter(nullptr), boards.data(), MAX_BOARDS, false);
}

class SystemCalls : public StandinTest {};

TEST_F(SystemCalls, SecondStopRequestWaitsForTheThreadInsideAndLetsNoneIn) {
  standin.devices = {{"USB\\VID_2DFF&PID_1440\\BL0001"}};
  std::atomic<bool> inside{false};
  std::atomic<bool> leave{false};
  standin.in_device_set = [&] {
    inside = true;
    eventually([&] { return leave.load(); });
  };
  // A board's thread, held inside the device-set walk.
  std::thread board(walk_device_set);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));

  // The station, told twice to stop, asks for its requests.
  std::atomic<bool> sealed{false};
  std::atomic<bool> reopen{false};
  std::thread station([&] {
    catch_stop_requests();
    standin_console_event(CTRL_C_EVENT);
    standin_console_event(CTRL_C_EVENT);
    EXPECT_EQ(stop_requests(), 2);
    sealed = true;
    // A later station in the process lets them in again.
    eventually([&] { return reopen.load(); });
    catch_stop_requests();
  });
  ASSERT_TRUE(eventually([&] { return sealed.load() || standin_lock_waiters() == 1; }));
  EXPECT_FALSE(sealed.load()) << "the process could end with a thread inside SetupAPI";
  leave = true;
  board.join();
  ASSERT_TRUE(eventually([&] { return sealed.load(); }));

  // Once sealed, a thread that comes waits outside.
  {
    const standin_lock hold;
    standin.in_device_set = nullptr;
  }
  const size_t walks = walks_so_far();
  std::thread late(walk_device_set);
  ASSERT_TRUE(eventually([] { return standin_lock_waiters() == 1; }));
  EXPECT_EQ(walks_so_far(), walks) << "entered SetupAPI after the seal";
  reopen = true;
  station.join();
  late.join();
  EXPECT_EQ(walks_so_far(), walks + 1);
}

}  // namespace
