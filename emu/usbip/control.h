// SPDX-License-Identifier: MIT
// What an emulated bootloader answers on endpoint 0: the standard requests
// the kernel makes while it enumerates the device and those libusb makes
// later (the serial string).
#ifndef FWLOAD_USBIP_CONTROL_H
#define FWLOAD_USBIP_CONTROL_H

#include <cstdint>
#include <vector>

#include "device_desc.h"

struct control_answer {
  bool stall;
  std::vector<uint8_t> data;  // IN: the reply, at most wLength bytes
  bool serial = false;        // a request for the serial string
};

control_answer answer_control(const device_desc &desc, const uint8_t *setup);

#endif
