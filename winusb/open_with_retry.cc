#include <windows.h>
#include <winusb.h>

#include <cstdio>

#include "fwload.h"
#include "transport.h"

usb_link *open_with_retry(const char *serial) {
  HANDLE file = open_usb(serial);
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "open usb failed, trying again\n");
    Sleep(OPEN_PAUSE_MS);
    file = open_usb(serial);
  }
  if (file == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "open usb failed\n");
    return nullptr;
  }
  // Not retried: a device bound to another driver stays so.
  WINUSB_INTERFACE_HANDLE winusb = nullptr;
  if (!WinUsb_Initialize(file, &winusb)) {
    fprintf(stderr, "winusb init failed\n");
    CloseHandle(file);
    return nullptr;
  }
  return new usb_link{file, winusb, 0};
}
