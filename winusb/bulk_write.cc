// SPDX-License-Identifier: MIT
#include <windows.h>
#include <winusb.h>

#include "fwload.h"
#include "protocol.h"
#include "transport.h"

int bulk_write(usb_link *link, const unsigned char *bytes, int length,
               unsigned timeout_ms) {
  // Bulk pipes have no transfer timeout by default: a device that stopped
  // taking data would hold the write for ever, so without the limit nothing
  // is sent. Consecutive messages mostly share a limit, so it is set only
  // when it changes.
  ULONG limit = timeout_ms;
  if (limit != link->pipe_timeout_ms) {
    if (!WinUsb_SetPipePolicy(link->winusb, BULK_OUT_EP, PIPE_TRANSFER_TIMEOUT,
                              static_cast<ULONG>(sizeof limit), &limit)) {
      return 0;
    }
    link->pipe_timeout_ms = limit;
  }
  // A write that failed or timed out still reports what got through, and
  // that count is all the caller judges by.
  ULONG count = 0;
  // An OUT write only reads the buffer; WinUSB's signature serves both
  // directions.
  const BOOL done = WinUsb_WritePipe(link->winusb, BULK_OUT_EP, const_cast<unsigned char *>(bytes),
                                     static_cast<ULONG>(length), &count, nullptr);
  // Windows documents the error of a failed write, not the count that comes
  // with it: a failure is never passed up as the whole message.
  if (!done && count >= static_cast<ULONG>(length)) {
    return length > 0 ? length - 1 : 0;
  }
  return static_cast<int>(count);
}
