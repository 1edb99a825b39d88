// The usbfs requests of the command, answered as the bootloader would:
// string descriptors on endpoint 0, the upload dialogue on bulk OUT 0x04.
#ifndef FWLOAD_EMU_USBFS_H
#define FWLOAD_EMU_USBFS_H

#include "bus.h"

// Creates the device's request handler; attach it to the node before the
// device appears.
void make_usbfs_handler(emu_device &device);

// Makes the node's readiness match the pending requests. Caller holds the
// bus lock.
void refresh_ready(emu_device &device);

// Drops the requests never reaped. Caller holds the bus lock.
void drop_pending(emu_device &device);

// The device goes away now: requests in flight fail, later ones are
// refused, and the main thread takes it off the testbed. Caller holds the
// bus lock.
void unplug_device(emu_device &device);

#endif
