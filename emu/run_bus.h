// SPDX-License-Identifier: MIT
// The main thread's part while the command runs: plugs devices in when
// their time comes, takes unplugged ones off, and wakes the host when a
// delayed transfer is done.
#ifndef FWLOAD_EMU_RUN_BUS_H
#define FWLOAD_EMU_RUN_BUS_H

#include <sys/types.h>

#include "bus.h"

struct bus_outcome {
  int command_status;
  bool plug_failed;  // a late device could not be added (message printed)
  double ended;      // bus seconds when the command ended
};

bus_outcome run_bus(emu_bus &bus, pid_t command);

// Plugs in what is due now, before the command starts. Returns false when
// a device could not be plugged in (message printed).
bool plug_due_now(emu_bus &bus);

#endif
