// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>
#include <vector>

#include "present_boards.h"
#include "fwload.h"

int list_bootloaders() {
  std::vector<winusb_board> boards;
  if (!present_boards(&boards)) {
    fprintf(stderr, "get classdev failed\n");
    return 0;
  }
  int listed = 0;
  for (const usb_id &row : usb_ids) {
    for (const winusb_board &b : boards) {
      if (b.ids.vendor != row.vendor || b.ids.product != row.product) continue;
      // An unreadable serial is the empty text, as fwload-libusb lists it.
      std::string serial;
      if (!board_serial(b, &serial)) serial.clear();
      printf("%04x:%04x port %s serial %s\n", row.vendor, row.product,
             b.location.empty() ? "-" : b.location.c_str(), serial.c_str());
      ++listed;
    }
  }
  return listed;
}
