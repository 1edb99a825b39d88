// SPDX-License-Identifier: MIT
// A board's serial string descriptor asked of its hub, which sends the
// request to the device on that port: nothing of the board is opened, so
// its own opener (WinUSB serves one) is never refused for it.
#ifndef FWLOAD_WINUSB_HUB_SERIAL_H
#define FWLOAD_WINUSB_HUB_SERIAL_H

#include <string>

#include "present_boards.h"

// The serial, in the first language the device lists; false when the hub
// or the device cannot tell, or another device is on that port now.
bool hub_serial(const winusb_board &b, std::string *serial);

#endif
