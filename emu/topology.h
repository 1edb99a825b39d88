// SPDX-License-Identifier: MIT
// Where devices sit on the emulated bus: port chains, their sysfs names,
// and the addresses the bus hands out as devices arrive.
#ifndef FWLOAD_EMU_TOPOLOGY_H
#define FWLOAD_EMU_TOPOLOGY_H

#include <string>
#include <vector>

#include "device_desc.h"

constexpr int BUS_NUMBER = 200;
// USB allows five hubs between the root and a device: seven tiers.
constexpr size_t MAX_PORT_DEPTH = 7;
constexpr int MAX_ADDRESS = 127;

// "200-2.3" for ports {2, 3}, as Linux names the device in sysfs.
std::string port_name(const std::vector<int> &ports);

// The kernel's rule: the next free address after the last one given,
// wrapping within 1..127.
struct address_book {
  bool used[MAX_ADDRESS + 1] = {};
  int next = 1;
};

// 0 when all 127 are in use.
int take_address(address_book &book);
void give_back_address(address_book &book, int address);

// Descriptions without a port go to root port N (N from 1, their place on
// the command line). Returns an error for the user, or "" when every
// device has a place: no two present at one port at once, and no device
// where another needs a hub.
std::string place_devices(std::vector<device_desc> &devices);

#endif
