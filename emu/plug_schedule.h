// SPDX-License-Identifier: MIT
// The plug-ins a description makes beyond its first: the next of a cycle,
// and the application that comes back after a bootloader left.
#ifndef FWLOAD_EMU_PLUG_SCHEDULE_H
#define FWLOAD_EMU_PLUG_SCHEDULE_H

#include "bus.h"

// The first plug-in of each description, numbered as given.
void add_first_plug_ins(emu_bus &bus, const std::vector<device_desc> &descs);

// After `device` is plugged in: the next plug-in of its cycle, if any.
// Caller holds the bus lock.
void add_next_cycle(emu_bus &bus, const emu_device &device);

// `device` has just left after its end command: its application comes
// back at the same port, unless the board is unplugged before that.
// Caller holds the bus lock.
void add_return(emu_bus &bus, const emu_device &device);

#endif
