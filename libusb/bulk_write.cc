// SPDX-License-Identifier: MIT
#include <cstdlib>

#include "fwload.h"
#include "protocol.h"
#include "transport.h"

int bulk_write(usb_link *link, const unsigned char *bytes, int length,
               unsigned timeout_ms) {
  // libusb leaves the count untouched when the submit itself fails.
  int count = 0;
  // An OUT transfer only reads the buffer; libusb's signature serves both
  // directions.
  libusb_bulk_transfer(link->handle, BULK_OUT_EP,
                       const_cast<unsigned char *>(bytes), length, &count,
                       timeout_ms);
  return count;
}

void close_link(usb_link *link) {
  libusb_close(link->handle);
  free(link);
}
