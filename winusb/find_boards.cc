// SPDX-License-Identifier: MIT
#include <cstdio>
#include <string>
#include <vector>

#include "board.h"
#include "board_record.h"
#include "present_boards.h"
#include "transport.h"

int list_allowed_boards(const board_filter &filter, board *boards, int capacity, bool serials,
                        bool *listed) {
  std::vector<winusb_board> present;
  *listed = present_boards(&present);
  int found = 0;
  for (const usb_id &row : usb_ids) {
    for (const winusb_board &b : present) {
      if (found == capacity) return found;
      if (b.ids.vendor != row.vendor || b.ids.product != row.product) continue;
      board record = board_record(b);
      if (!port_allowed(filter, record.port)) continue;
      std::string serial;
      if (serials && board_serial(b, &serial)) {
        snprintf(record.serial, sizeof record.serial, "%s", serial.c_str());
      }
      boards[found++] = record;
    }
  }
  return found;
}

int find_bootloaders(const board_filter &filter, board *boards, int capacity, bool serials) {
  bool listed = false;
  return list_allowed_boards(filter, boards, capacity, serials, &listed);
}
