// The multi-board seams of the Windows program. Choosing boards by port and
// finding every board at once are not built for Windows yet: a port path is
// refused on the command line, so no board is ever touched by them.
#include <windows.h>

#include "board.h"
#include <cstdio>

#include "transport.h"

usb_link *open_with_retry(const board_filter &filter) { return open_with_retry(filter.serial); }

bool valid_port_path(const char *) { return false; }

int find_bootloaders(const board_filter &, board *, int, bool) { return 0; }

int find_with_retry(const board_filter &, int, board *, int) {
  fprintf(stderr, "open usb failed\n");
  return 0;
}

usb_link *open_board(const board &, open_failure *why) {
  *why = OPEN_GONE;
  return nullptr;
}

void describe_link(usb_link *, board *out) { *out = board{}; }

// Windows tells of new devices through window messages a console program
// does not have; the device list is looked at instead.
struct board_watch {
  int poll_ms;
};

board_watch *start_board_watch(int poll_ms) {
  static board_watch watch;
  watch.poll_ms = poll_ms > 0 ? poll_ms : DEFAULT_POLL_MS;
  return &watch;
}

bool wait_board_change(board_watch *watch, int timeout_ms) {
  const int ms = timeout_ms < watch->poll_ms ? timeout_ms : watch->poll_ms;
  Sleep(static_cast<DWORD>(ms));
  return ms == watch->poll_ms;
}

bool watch_notifies(const board_watch *) { return false; }

void stop_board_watch(board_watch *) {}
