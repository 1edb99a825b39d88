// SPDX-License-Identifier: MIT
#include "bus.h"

#include <glib.h>

int64_t now_micros() { return g_get_monotonic_time(); }

double bus_seconds(const emu_bus &bus) {
  return static_cast<double>(now_micros() - bus.start) / 1e6;
}

void answer(emu_bus &bus, UMockdevIoctlClient *client, long result, int error) {
  if (!bus.step) {
    umockdev_ioctl_client_complete(client, result, error);
    return;
  }
  g_object_ref(client);
  bus.held_answers.push_back({client, result, error});
}
