// SPDX-License-Identifier: MIT
// A present board as the core sees it: its id row, its port in Windows'
// form, and the key that names this very plug-in.
#ifndef FWLOAD_WINUSB_BOARD_RECORD_H
#define FWLOAD_WINUSB_BOARD_RECORD_H

#include "board.h"
#include "present_boards.h"

// The board's port: its location as --list shows it, or "-" when Windows
// has none (or one too long to hold); "-" is no port path, so --port never
// chooses such a board.
void board_port(const winusb_board &b, char (&port)[PORT_PATH_SIZE]);

// The instance ID, and where Windows keeps it, the time the board arrived:
// a board plugged in again has the same ID but another key.
void board_key(const winusb_board &b, char (&key)[BOARD_KEY_SIZE]);

// The core's record of the board, without its serial.
board board_record(const winusb_board &b);

#endif
