// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "board_record.h"
#include "present_boards.h"
#include "transport.h"

int list_allowed_boards(const board_filter &filter, board *boards, int capacity,
                        serial_reading serials, bool *listed) {
  std::vector<winusb_board> present;
  *listed = present_boards(&present);
  int found = 0;
  for (const usb_id &row : usb_ids) {
    for (const winusb_board &b : present) {
      if (found == capacity) return found;
      if (b.ids.vendor != row.vendor || b.ids.product != row.product) continue;
      // A board whose driver is still being installed is found at a later
      // look, once it can be opened.
      if (!b.ready || !on_allowed_port(filter, b)) continue;
      board record = board_record(b);
      std::string serial;
      if (serials != SERIALS_NONE && board_serial(b, serials == SERIALS_OPENING, &serial)) {
        snprintf(record.serial, sizeof record.serial, "%s", serial.c_str());
      }
      boards[found++] = record;
    }
  }
  return found;
}

int find_bootloaders(const board_filter &filter, board *boards, int capacity, bool serials) {
  bool listed = false;
  const int found = list_allowed_boards(filter, boards, capacity,
                                        serials ? SERIALS_UNOPENED : SERIALS_NONE, &listed);
  // No device set is no empty bus: the station keeps the boards it saw.
  return listed ? found : -1;
}
