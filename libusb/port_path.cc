// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board.h"
#include "transport.h"

namespace {

// Deeper than USB allows (7 tiers below the root).
constexpr int MAX_DEPTH = 7;

// One decimal number from 1 to 255 without leading zeros; advances `text`.
bool take_number(const char *&text) {
  // strtol would also take leading spaces, a sign or zeros; this test refuses them, so "0" and
  // "01" both fail.
  if (*text < '1' || *text > '9') return false;
  char *end = nullptr;
  const long n = strtol(text, &end, 10);
  // An overflowing number comes back as LONG_MAX and is refused here too.
  if (n > 255) return false;
  text = end;
  return true;
}

}  // namespace

void port_path(libusb_device *device, char (&path)[PORT_PATH_SIZE]) {
  uint8_t ports[MAX_DEPTH];
  const int depth = libusb_get_port_numbers(device, ports, MAX_DEPTH);
  int used = snprintf(path, sizeof path, "%u", libusb_get_bus_number(device));
  // With no port numbers, or a negative error code, the loop is skipped and the path is the bus
  // alone, such as "1".
  for (int i = 0; i < depth; ++i) {
    used += snprintf(path + used, sizeof path - static_cast<size_t>(used), "%c%u",
                     i == 0 ? '-' : '.', ports[i]);
  }
}

bool valid_port_path(const char *text) {
  if (!take_number(text) || *text++ != '-') return false;
  // For "1-2.3" the first pass takes 2 and the dot, the second takes 3 and meets the end.
  for (int depth = 1; depth <= MAX_DEPTH; ++depth) {
    if (!take_number(text)) return false;
    if (*text == '\0') return true;
    if (*text++ != '.') return false;
  }
  return false;
}
