// SPDX-License-Identifier: MIT
// The kernel's USB/IP host controller (vhci-hcd) as sysfs shows it: ports
// that take a connected socket, and the device each port has enumerated.
#ifndef FWLOAD_USBIP_VHCI_H
#define FWLOAD_USBIP_VHCI_H

#include <cstdint>
#include <string>

#include "device_desc.h"

// Hands `sockfd` to a free high-speed port of any controller; the kernel
// keeps the socket. Returns the port, or -1 with `error` set.
int vhci_attach(int sockfd, uint32_t devid, usb_speed speed,
                std::string &error);

// The same at port `port` when it is free (-1: any), never at `avoid`.
int vhci_attach_at(int sockfd, uint32_t devid, usb_speed speed, int port, int avoid,
                   std::string &error);

// Unplugs what is on the port; the kernel shuts its socket down.
bool vhci_detach(int port);

// The name (e.g. "3-2") of the USB device the port holds once the kernel
// has addressed it; empty before.
std::string vhci_busid(int port);

#endif
