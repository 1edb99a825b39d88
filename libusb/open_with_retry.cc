#include <cstdio>

#include "fwload.h"
#include "transport.h"

usb_link *open_with_retry(const char *serial) {
  for (int attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
    libusb_device_handle *handle = open_usb(serial);
    if (handle != nullptr) {
      // One link a run; held in place rather than allocated, which keeps the
      // C++ runtime library out of the program.
      static usb_link link;
      link.handle = handle;
      return &link;
    }
    fprintf(stderr, "cannot open usb connection, trying again\n");
    sleep_seconds(OPEN_PAUSE_SECONDS);
  }
  fprintf(stderr, "cannot open usb connection, giving up\n");
  // Checked only now, so the attempts themselves stay as they always were.
  if (bootloader_access_denied()) {
    fprintf(stderr, "usb device found, but permission to open it was denied\n");
  }
  return nullptr;
}
