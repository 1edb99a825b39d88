#include <cstdio>

#include "fwload.h"
#include "transport.h"

usb_link *open_with_retry(const char *serial) {
  for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
    libusb_device_handle *handle = open_usb(serial);
    if (handle != nullptr) return new usb_link{handle};
    fprintf(stderr, "cannot open usb connection, trying again\n");
    sleep_seconds(OPEN_PAUSE_SECONDS);
  }
  fprintf(stderr, "cannot open usb connection, giving up\n");
  return nullptr;
}
