// SPDX-License-Identifier: MIT
#include <cstdio>

#include "fwload.h"
#include "transport.h"
#include "voice.h"

// Prints one line for each attached device whose vendor and product match an entry of usb_ids, and
// returns how many it printed. The table is the outer loop, so lines follow table order first. A
// device that cannot be opened is still listed, with its serial left empty.
int list_bootloaders() {
  if (libusb_init(nullptr) != 0) return 0;
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &list);
  int listed = 0;
  for (const usb_id &id : usb_ids) {
    for (ssize_t i = 0; i < count; ++i) {
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
      if (desc.idVendor != id.vendor || desc.idProduct != id.product) continue;
      char serial[SERIAL_BUFFER_SIZE] = "";
      libusb_device_handle *handle = nullptr;
      if (libusb_open(list[i], &handle) == 0) {
        read_serial(handle, desc.iSerialNumber, serial);
        libusb_close(handle);
      }
      char port[PORT_PATH_SIZE];
      port_path(list[i], port);
      // The serial stays last: it may hold spaces.
      char shown[4 * SERIAL_BUFFER_SIZE];
      printf("%04x:%04x bus %03u device %03u port %s serial %s\n", id.vendor, id.product,
             libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]), port,
             stdout_device_text(serial, shown, sizeof shown));
      ++listed;
    }
  }
  // A negative count is an error and leaves no list to free; the 1 also drops the list's device
  // references.
  if (count >= 0) libusb_free_device_list(list, 1);
  return listed;
}
