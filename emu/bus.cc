// SPDX-License-Identifier: MIT
#include "bus.h"

#include <glib.h>

int64_t now_micros() { return g_get_monotonic_time(); }

double bus_seconds(const emu_bus &bus) {
  return static_cast<double>(now_micros() - bus.start) / 1e6;
}
