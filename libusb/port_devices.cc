// SPDX-License-Identifier: MIT
// What sits at one port now, from the device list and its cached
// descriptors: nothing is opened.
#include <cstring>

#include "boot_watch.h"
#include "transport.h"

int devices_at_port(const char *port, port_device *devices, int capacity) {
  if (libusb_init(nullptr) != 0) return -1;
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &list);
  if (count < 0) return -1;
  int found = 0;
  for (ssize_t i = 0; i < count && found < capacity; ++i) {
    char here[PORT_PATH_SIZE];
    port_path(list[i], here);
    if (strcmp(here, port) != 0) continue;
    libusb_device_descriptor desc{};
    if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
    port_device &d = devices[found++];
    d.id = usb_id{desc.idVendor, desc.idProduct};
    board_key(list[i], d.key);
  }
  libusb_free_device_list(list, 1);
  return found;
}
