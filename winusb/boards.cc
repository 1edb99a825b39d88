// The multi-board seams of the Windows program. Choosing boards by port and
// finding every board at once are not built for Windows yet: a port path is
// refused on the command line, so no board is ever touched by them.
#include <windows.h>

#include "board.h"
#include <cstdio>

#include "transport.h"

usb_link *open_with_retry(const board_filter &filter) { return open_with_retry(filter.serial); }

bool valid_port_path(const char *) { return false; }

int find_bootloaders(const board_filter &, board *, int) { return 0; }

int find_with_retry(const board_filter &, int, board *, int) {
  fprintf(stderr, "open usb failed\n");
  return 0;
}

usb_link *open_board(const board &, open_failure *why) {
  *why = OPEN_GONE;
  return nullptr;
}

void describe_link(usb_link *, board *out) { *out = board{}; }
