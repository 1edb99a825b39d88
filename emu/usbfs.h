// SPDX-License-Identifier: MIT
// The usbfs requests of the command, answered as the bootloader would:
// string descriptors on endpoint 0, the upload dialogue on bulk OUT 0x04.
#ifndef FWLOAD_EMU_USBFS_H
#define FWLOAD_EMU_USBFS_H

#include "bus.h"

// Creates the device's request handler; attach it to the node before the
// device appears.
void make_usbfs_handler(emu_device &device);

// Answers one request of the program on the device's node. The handler
// calls it, or the main thread for a request kept while a step was under
// way. Caller holds the bus lock.
void handle_request(emu_device &d, UMockdevIoctlClient *client);

// Programs that closed the node (or died) lose their requests, which would
// otherwise keep the node ready for everyone else, and let go of the
// interface, as closing a usbfs file does. Caller holds the bus lock.
void forget_closed_files(emu_device &device);

// The device goes away now: requests in flight fail, later ones are
// refused, and the main thread takes it off the testbed. Caller holds the
// bus lock.
void unplug_device(emu_device &device);

#endif
