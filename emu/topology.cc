// SPDX-License-Identifier: MIT
#include "topology.h"

#include <algorithm>
#include <map>

namespace {

// Whether two plugged intervals [after, gone) overlap; gone < 0: never.
// Where an event decides, only the run can tell: it refuses a plug-in whose
// port is still taken.
bool overlap(const device_desc &a, const device_desc &b) {
  if (event_timed(a) || event_timed(b)) return false;
  const double a_until = plugged_until(a);
  const double b_until = plugged_until(b);
  const bool a_before_b = a_until >= 0 && a_until <= b.after_seconds;
  const bool b_before_a = b_until >= 0 && b_until <= a.after_seconds;
  return !a_before_b && !b_before_a;
}

}  // namespace

std::string port_name(const std::vector<int> &ports) {
  std::string name = std::to_string(BUS_NUMBER) + "-";
  for (size_t i = 0; i < ports.size(); ++i) {
    name += (i == 0 ? "" : ".") + std::to_string(ports[i]);
  }
  return name;
}

int take_address(address_book &book) {
  for (int k = 0; k < MAX_ADDRESS; ++k) {
    const int address = (book.next - 1 + k) % MAX_ADDRESS + 1;
    if (!book.used[address]) {
      book.used[address] = true;
      book.next = address % MAX_ADDRESS + 1;
      return address;
    }
  }
  return 0;
}

void give_back_address(address_book &book, int address) {
  if (address > 0 && address <= MAX_ADDRESS) book.used[address] = false;
}

std::string place_devices(std::vector<device_desc> &devices) {
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].port.empty()) continue;
    if (i + 1 > 255) {
      return "device " + std::to_string(i + 1) +
             " needs a port= (root ports go up to 255)";
    }
    devices[i].port = {static_cast<int>(i) + 1};
  }
  // Same port: the plugged intervals must not overlap. A port where a
  // device sits cannot also be a hub on the way to another.
  std::map<std::vector<int>, std::vector<size_t>> at_port;
  for (size_t i = 0; i < devices.size(); ++i) at_port[devices[i].port].push_back(i);
  for (const auto &entry : at_port) {
    const std::vector<size_t> &here = entry.second;
    for (size_t a = 0; a < here.size(); ++a) {
      for (size_t b = a + 1; b < here.size(); ++b) {
        if (overlap(devices[here[a]], devices[here[b]])) {
          return "devices " + std::to_string(here[a] + 1) + " and " +
                 std::to_string(here[b] + 1) + " are both at port " +
                 port_name(entry.first) + " at once";
        }
      }
    }
    for (size_t depth = 1; depth < entry.first.size(); ++depth) {
      const std::vector<int> hub(entry.first.begin(),
                                 entry.first.begin() + static_cast<long>(depth));
      const auto device_there = at_port.find(hub);
      if (device_there != at_port.end()) {
        return "device " + std::to_string(device_there->second[0] + 1) +
               " sits at " + port_name(hub) + ", where device " +
               std::to_string(here[0] + 1) + " needs a hub";
      }
    }
  }
  return "";
}
