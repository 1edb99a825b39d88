// SPDX-License-Identifier: MIT
// Putting bootloaders on the emulated bus and taking them off again.
#ifndef FWLOAD_EMU_TESTBED_H
#define FWLOAD_EMU_TESTBED_H

#include <string>
#include <vector>

#include "bus.h"

// The raw descriptors as sysfs shows them: device, configuration,
// interface 0, bulk OUT endpoint 0x04 (an application has no endpoint).
std::vector<uint8_t> device_descriptors(const device_desc &desc,
                                       bool application);

// Adds the device to the testbed with its node. Caller does not hold the
// bus lock. Returns false with a message on failure.
bool plug_device(emu_bus &bus, emu_device &device, std::string &error);

// Takes the device off the bus; its node disappears. Caller does not hold
// the bus lock.
void remove_device(emu_bus &bus, emu_device &device);

#endif
