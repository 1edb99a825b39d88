// SPDX-License-Identifier: MIT
// The bootloaders present on the machine, one record per physical board, as
// both the device choice and --list see them.
#ifndef FWLOAD_WINUSB_PRESENT_BOARDS_H
#define FWLOAD_WINUSB_PRESENT_BOARDS_H

#include <string>
#include <vector>

#include "fwload.h"

struct winusb_board {
  // The device's own instance ID; for a composite board its parent's, not a
  // child's, since only the parent's carries the serial.
  std::string instance_id;
  usb_id ids;  // its usb_ids row
  // Where it is plugged in: the first location path (PCIROOT(0)#PCI(1400)#
  // USB(1)#USB(3)), else the location information (Port_#0003.Hub_#0002);
  // empty when Windows has neither.
  std::string location;
  // The device interface to open WinUSB on: the one Windows lists for it (a
  // composite board: for its first child that WinUSB serves), else the
  // path built from the instance ID.
  std::string path;
  // When Windows saw it arrive (DEVPKEY_Device_LastArrivalDate, a FILETIME):
  // it differs each time the board is plugged in. 0 where Windows keeps no
  // such time (before Windows 8).
  unsigned long long arrival;
};

// The present bootloaders, each once, in the order Windows enumerates them
// (a board's place is that of its first device seen). false when the device
// set cannot be built.
bool present_boards(std::vector<winusb_board> *boards);

// The serial a user reads on the board's label: the instance ID's last
// segment, or, where Windows made one up, the device's serial string
// descriptor (which opens the device). false when that cannot be read.
bool board_serial(const winusb_board &b, std::string *serial);

// Whether the board carries `serial`: an instance ID's segment regardless
// of ASCII case, a serial string descriptor exactly.
bool serial_matches(const winusb_board &b, const char *serial);

#endif
