// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstring>

#include "fwload.h"
#include "transport.h"
#include "voice.h"

int read_serial(libusb_device_handle *handle, uint8_t index,
                char (&text)[SERIAL_BUFFER_SIZE]) {
  const int r = libusb_get_string_descriptor_ascii(
      handle, index, reinterpret_cast<unsigned char *>(text), sizeof text);
  // An unreadable serial is the empty text, which no non-empty serial
  // equals.
  text[r < 0 ? 0 : (r < SERIAL_BUFFER_SIZE ? r : SERIAL_BUFFER_SIZE - 1)] = '\0';
  return r;
}

int match_usb_ids(uint16_t vid, uint16_t pid) {
  for (const usb_id &id : usb_ids) {
    if (id.vendor == vid && id.product == pid) return 1;
  }
  return 0;
}

libusb_device_handle *open_usb_ids() {
  for (const usb_id &id : usb_ids) {
    libusb_device_handle *handle =
        libusb_open_device_with_vid_pid(nullptr, id.vendor, id.product);
    if (handle != nullptr) return handle;
  }
  return nullptr;
}

namespace {

bool on_allowed_port(const board_filter &filter, libusb_device *device) {
  if (filter.port_count == 0) return true;
  char port[PORT_PATH_SIZE];
  port_path(device, port);
  return port_allowed(filter, port);
}

// Table order as open_usb_ids keeps it, among the allowed ports only.
libusb_device_handle *open_on_ports(const board_filter &filter) {
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &list);
  libusb_device_handle *chosen = nullptr;
  for (const usb_id &id : usb_ids) {
    for (ssize_t i = 0; i < count && chosen == nullptr; ++i) {
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(list[i], &desc) != 0) continue;
      if (desc.idVendor != id.vendor || desc.idProduct != id.product) continue;
      if (!on_allowed_port(filter, list[i])) continue;
      if (libusb_open(list[i], &chosen) != 0) chosen = nullptr;
    }
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  return chosen;
}

libusb_device_handle *open_by_serial(const board_filter &filter) {
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &list);
  libusb_device_handle *chosen = nullptr;
  for (ssize_t i = 0; i < count && chosen == nullptr; ++i) {
    libusb_device_descriptor desc{};
    libusb_get_device_descriptor(list[i], &desc);
    if (!match_usb_ids(desc.idVendor, desc.idProduct)) continue;
    // A board elsewhere is not even opened to read its serial.
    if (!on_allowed_port(filter, list[i])) continue;
    libusb_device_handle *handle = nullptr;
    if (libusb_open(list[i], &handle) != 0) continue;
    char text[SERIAL_BUFFER_SIZE];
    const int r = read_serial(handle, desc.iSerialNumber, text);
    char shown[4 * SERIAL_BUFFER_SIZE];
    printf("string desc %d %s\n", r, stdout_device_text(text, shown, sizeof shown));
    // Keeps these lines in order with the messages on standard error when
    // both go to one file.
    fflush(stdout);
    if (strcmp(text, filter.serial) == 0) {
      chosen = handle;
    } else {
      libusb_close(handle);
    }
  }
  // An open handle holds its own reference to its device.
  if (count >= 0) libusb_free_device_list(list, 1);
  return chosen;
}

}  // namespace

libusb_device_handle *open_usb(const board_filter &filter) {
  // Every attempt initialises: the default context is reference-counted and
  // stays up for the run. Without a context every later call would fault,
  // so a failed start is a failed attempt.
  if (libusb_init(nullptr) != 0) return nullptr;
  libusb_device_handle *handle = nullptr;
  if (filter.serial != nullptr) {
    handle = open_by_serial(filter);
  } else {
    handle = filter.port_count == 0 ? open_usb_ids() : open_on_ports(filter);
  }
  // A claim that fails shows at the first write, as a refused erase.
  if (handle != nullptr) libusb_claim_interface(handle, 0);
  return handle;
}
