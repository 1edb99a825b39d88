// SPDX-License-Identifier: MIT
#include "board_record.h"

#include <cstdio>

void board_port(const winusb_board &b, char (&port)[PORT_PATH_SIZE]) {
  const bool fits = !b.location.empty() && b.location.size() < sizeof port;
  snprintf(port, sizeof port, "%s", fits ? b.location.c_str() : "-");
}

void board_key(const winusb_board &b, char (&key)[BOARD_KEY_SIZE]) {
  if (b.arrival == 0) {
    snprintf(key, sizeof key, "%s", b.instance_id.c_str());
  } else {
    snprintf(key, sizeof key, "%s@%016llx", b.instance_id.c_str(), b.arrival);
  }
}

board board_record(const winusb_board &b) {
  board out{};
  out.id = b.ids;
  board_port(b, out.port);
  board_key(b, out.key);
  return out;
}
