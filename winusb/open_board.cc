// SPDX-License-Identifier: MIT
#include <windows.h>
#include <winusb.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "board_record.h"
#include "match_dev.h"
#include "present_boards.h"
#include "transport.h"

usb_link *open_board(const board &which, open_failure *why) {
  *why = OPEN_GONE;
  std::vector<winusb_board> present;
  if (!present_boards(&present)) return nullptr;
  for (const winusb_board &b : present) {
    char key[BOARD_KEY_SIZE];
    board_key(b, key);
    if (strcmp(key, which.key) != 0) continue;
    const HANDLE file = open_device(b.path.c_str());
    if (file == INVALID_HANDLE_VALUE) {
      // Windows refuses a second open of a WinUSB device so.
      if (GetLastError() == ERROR_ACCESS_DENIED) *why = OPEN_DENIED;
      return nullptr;
    }
    return start_winusb(file, b);
  }
  return nullptr;
}

void describe_link(usb_link *link, board *out) {
  *out = link->which;
  if (!generated_id(link->instance_id.c_str())) {
    snprintf(out->serial, sizeof out->serial, "%s", id_serial(link->instance_id.c_str()));
    return;
  }
  std::string serial;
  if (read_serial_string(link->winusb, &serial)) {
    snprintf(out->serial, sizeof out->serial, "%s", serial.c_str());
  }
}
