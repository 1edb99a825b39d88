// SPDX-License-Identifier: MIT
#include <windows.h>
#include <winusb.h>

#include <cstdio>
#include <vector>

#include "board_record.h"
#include "present_boards.h"
#include "transport.h"

HANDLE open_device(const char *path) {
  // WinUSB needs the file opened for overlapped operation, though every
  // write here waits for its end.
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                     nullptr);
}

HANDLE open_usb(const board_filter &filter, winusb_board *opened) {
  std::vector<winusb_board> boards;
  if (!present_boards(&boards)) {
    fprintf(stderr, "get classdev failed\n");
    return INVALID_HANDLE_VALUE;
  }
  // The first in Windows' order on an allowed port that carries the serial;
  // a board that will not open fails the attempt rather than passing the
  // choice on. A board elsewhere is not opened, not even to read its serial.
  for (const winusb_board &b : boards) {
    char port[PORT_PATH_SIZE];
    board_port(b, port);
    if (!port_allowed(filter, port)) continue;
    if (filter.serial == nullptr || serial_matches(b, filter.serial)) {
      *opened = b;
      return open_device(b.path.c_str());
    }
  }
  return INVALID_HANDLE_VALUE;
}

usb_link *start_winusb(HANDLE file, const winusb_board &b) {
  WINUSB_INTERFACE_HANDLE winusb = nullptr;
  if (!WinUsb_Initialize(file, &winusb)) {
    CloseHandle(file);
    return nullptr;
  }
  return new usb_link{file, winusb, 0, board_record(b), b.instance_id};
}
