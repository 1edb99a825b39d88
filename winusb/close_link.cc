// SPDX-License-Identifier: MIT
#include <windows.h>
#include <winusb.h>

#include "fwload.h"
#include "transport.h"

void close_link(usb_link *link) {
  WinUsb_Free(link->winusb);
  CloseHandle(link->file);
  delete link;
}
