// SPDX-License-Identifier: MIT
// The WinUSB transport's own operations, below the core's contract.
#ifndef FWLOAD_WINUSB_TRANSPORT_H
#define FWLOAD_WINUSB_TRANSPORT_H

#include <windows.h>
#include <winusb.h>

#include <string>

#include "board.h"
#include "present_boards.h"

struct usb_link {
  HANDLE file;
  WINUSB_INTERFACE_HANDLE winusb;
  // The transfer timeout last set on the bulk OUT pipe; 0 is the stack's
  // default for bulk pipes: none.
  ULONG pipe_timeout_ms;
  board which;  // the board opened, without its serial
  std::string instance_id;
};

constexpr DWORD OPEN_PAUSE_MS = 1000;

// The device file of the first present bootloader, in Windows' order, on a
// port the filter allows and carrying its serial (any, without one),
// opened for WinUSB, or INVALID_HANDLE_VALUE; `opened` is that board.
// Prints "get classdev failed" when the device set cannot be built.
HANDLE open_usb(const board_filter &filter, winusb_board *opened);

// A device interface opened as WinUSB needs it, or INVALID_HANDLE_VALUE.
HANDLE open_device(const char *path);

// WinUSB started on the opened device file of `b`: the link, or null with
// the file closed (the device is bound to another driver).
usb_link *start_winusb(HANDLE file, const winusb_board &b);

// The bootloaders on allowed ports, by id-table row, each row in Windows'
// order, with their serials when asked; `listed` false when the device set
// could not be built. Returns how many were stored.
int list_allowed_boards(const board_filter &filter, board *boards, int capacity, bool serials,
                        bool *listed);

// The serial string descriptor through an open WinUSB handle, each UTF-16
// unit outside ASCII as '?'.
bool read_serial_string(WINUSB_INTERFACE_HANDLE winusb, std::string *serial);

#endif
