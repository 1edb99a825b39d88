// SPDX-License-Identifier: MIT
// Built without libsystemd (macOS, a system without it): no service manager
// to tell.
#include "service.h"

void notify_service(const char *) {}

long long watchdog_usec() { return 0; }
