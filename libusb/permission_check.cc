// SPDX-License-Identifier: MIT
#include "fwload.h"
#include "transport.h"

// Tries to open the matching devices on allowed ports until one is refused with
// LIBUSB_ERROR_ACCESS.
bool bootloader_access_denied(const board_filter &filter) {
  if (libusb_init(nullptr) != 0) return false;
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &list);
  bool denied = false;
  for (ssize_t i = 0; i < count && !denied; ++i) {
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    if (!match_usb_ids(desc.idVendor, desc.idProduct)) continue;
    char port[PORT_PATH_SIZE];
    port_path(list[i], port);
    if (!port_allowed(filter, port)) continue;
    libusb_device_handle *handle = nullptr;
    // Only an attempt to open shows the refusal, so a handle that does open is closed at once.
    // Other errors, such as a device just unplugged, do not count as denied.
    const int r = libusb_open(list[i], &handle);
    if (r == 0) libusb_close(handle);
    denied = r == LIBUSB_ERROR_ACCESS;
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  return denied;
}
