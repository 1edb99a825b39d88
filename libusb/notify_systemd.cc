// SPDX-License-Identifier: MIT
#include <systemd/sd-daemon.h>

#include <cstdint>

#include "service.h"

void notify_service(const char *state) { sd_notify(0, state); }

long long watchdog_usec() {
  uint64_t usec = 0;
  return sd_watchdog_enabled(0, &usec) > 0 ? static_cast<long long>(usec) : 0;
}
