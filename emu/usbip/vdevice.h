// SPDX-License-Identifier: MIT
// One emulated bootloader at the device end of a USB/IP socket: it answers
// each request of the kernel as the bootloader would, plays its faults, and
// keeps the transcript of the dialogue for the report.
#ifndef FWLOAD_USBIP_VDEVICE_H
#define FWLOAD_USBIP_VDEVICE_H

#include <cstdint>
#include <string>
#include <vector>

#include "device_desc.h"
#include "dialogue.h"

struct vdevice {
  device_desc desc;
  int number = 0;   // 1-based, in the order given
  int sock = -1;    // our end of the socket; the kernel has the other
  int port = -1;    // the vhci-hcd port, once attached
  std::string busid;  // e.g. "3-2", once the kernel has addressed it
  std::string node;   // /dev/bus/usb/BBB/DDD, once it is ready
  int address = 0;    // its device number on the bus, once it is ready
  bool ready = false;  // configured, with its node and interface
  bool gone = false;   // unplugged (or the kernel hung up)
  double plugged_at = -1;  // bus seconds
  double unplugged_at = -1;
  int holder = -1;  // busy: our own usbfs handle, holding interface 0
  dialogue talk;
  std::vector<uint32_t> hanging;  // submits left unanswered until unlinked
};

// Plugs the device into a free vhci-hcd port. False with `error` set.
bool plug_vdevice(vdevice &d, std::string &error);

// Unplugs it at bus time `now`; what it has in flight dies with it.
void unplug_vdevice(vdevice &d, double now);

// Reads one request from the socket (which polls readable) and answers it.
// False when the kernel has hung up.
bool serve_request(vdevice &d, double now);

#endif
