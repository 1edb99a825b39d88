// SPDX-License-Identifier: MIT
// Ctrl-C, Ctrl-Break and the console closing, counted as stop requests.
// Windows runs the handler in a thread of its own; the station winds down
// in its own thread and reads the count.
#include <windows.h>

#include <atomic>

#include "platform.h"

namespace {

std::atomic<int> requests{0};

BOOL WINAPI count_request(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  if (requests.load() < 1000) ++requests;
  // Windows ends the process as soon as the handler of a closing console
  // returns: waiting here gives the boards in flight the few seconds it
  // allows, and the process ends when the station's summary is out.
  if (event == CTRL_CLOSE_EVENT) Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void catch_stop_requests() {
  // Counted from now on: the station starts with none.
  requests.store(0);
  SetConsoleCtrlHandler(count_request, TRUE);
}

int stop_requests() { return requests.load(); }
