// SPDX-License-Identifier: MIT
// The plug-ins a description makes beyond its first: the next of a cycle,
// and the application that comes back after a bootloader left.
#ifndef FWLOAD_EMU_PLUG_SCHEDULE_H
#define FWLOAD_EMU_PLUG_SCHEDULE_H

#include "bus.h"

// The first plug-in of each description, numbered as given.
void add_first_plug_ins(emu_bus &bus, const std::vector<device_desc> &descs);

// After `device` is plugged in: the next plug-in of its cycle, if any, and
// when it goes where that is ON seconds from now. Caller holds the bus
// lock.
void add_next_cycle(emu_bus &bus, emu_device &device);

// `device` has left: a cycle's next plug-in that waited for it comes OFF
// seconds from now. Caller holds the bus lock.
void follow_departure(emu_bus &bus, const emu_device &device);

// `device` has just left after its end command: its application comes
// back at the same port, unless the board is unplugged before that.
// Caller holds the bus lock.
void add_return(emu_bus &bus, const emu_device &device);

#endif
