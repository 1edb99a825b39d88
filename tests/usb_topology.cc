// SPDX-License-Identifier: MIT
// Lists the devices libusb sees, one a line sorted by place: the bus and
// port chain as libusb_get_port_numbers gives them, the address, the ids.
//   usb_topology      e.g. "200-2.3 address 5 2dff:1440"
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

int main() {
  if (libusb_init(nullptr) != 0) return 1;
  libusb_device **list = nullptr;
  const ssize_t count = libusb_get_device_list(nullptr, &list);
  std::vector<std::string> lines;
  for (ssize_t i = 0; i < count; ++i) {
    uint8_t ports[8];
    const int depth = libusb_get_port_numbers(list[i], ports, sizeof ports);
    std::string place = std::to_string(libusb_get_bus_number(list[i])) + "-";
    for (int k = 0; k < depth; ++k) {
      place += (k == 0 ? "" : ".") + std::to_string(ports[k]);
    }
    libusb_device_descriptor desc{};
    libusb_get_device_descriptor(list[i], &desc);
    char text[64];
    snprintf(text, sizeof text, " address %d %04x:%04x",
             libusb_get_device_address(list[i]), desc.idVendor, desc.idProduct);
    lines.push_back(place + text);
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  libusb_exit(nullptr);
  std::sort(lines.begin(), lines.end());
  for (const std::string &line : lines) printf("%s\n", line.c_str());
  return count < 0 ? 1 : 0;
}
