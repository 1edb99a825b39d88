// The WinUSB transport's own operations, below the core's contract.
#ifndef FWLOAD_WINUSB_TRANSPORT_H
#define FWLOAD_WINUSB_TRANSPORT_H

#include <windows.h>
#include <winusb.h>

struct usb_link {
  HANDLE file;
  WINUSB_INTERFACE_HANDLE winusb;
  // The transfer timeout last set on the bulk OUT pipe; 0 is the stack's
  // default for bulk pipes: none.
  ULONG pipe_timeout_ms;
};

constexpr DWORD OPEN_PAUSE_MS = 1000;

// The device-open step for a serial (null: none), with its one retry.
usb_link *open_with_retry(const char *serial);

// The device file of the first present bootloader that carries the serial
// (any, without one), opened for WinUSB, or INVALID_HANDLE_VALUE. Prints
// "get classdev failed" when the device set cannot be built.
HANDLE open_usb(const char *serial);

// A device interface opened as WinUSB needs it, or INVALID_HANDLE_VALUE.
HANDLE open_device(const char *path);

#endif
