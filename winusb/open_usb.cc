#include <windows.h>

#include <cstdio>
#include <vector>

#include "present_boards.h"
#include "transport.h"

HANDLE open_device(const char *path) {
  // WinUSB needs the file opened for overlapped operation, though every
  // write here waits for its end.
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                     nullptr);
}

HANDLE open_usb(const char *serial) {
  std::vector<winusb_board> boards;
  if (!present_boards(&boards)) {
    fprintf(stderr, "get classdev failed\n");
    return INVALID_HANDLE_VALUE;
  }
  // The first in Windows' order that carries the serial; a board that will
  // not open fails the attempt rather than passing the choice on.
  for (const winusb_board &b : boards) {
    if (serial == nullptr || serial_matches(b, serial)) return open_device(b.path.c_str());
  }
  return INVALID_HANDLE_VALUE;
}
