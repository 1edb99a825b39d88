// SPDX-License-Identifier: MIT
#include <sys/ioctl.h>
#include <unistd.h>

#include "fwload.h"

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool stdout_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

// Asked at each redraw rather than after a SIGWINCH: a handler would
// interrupt the boards' threads, and one ioctl per redraw costs nothing
// beside a USB transfer.
int terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
