// SPDX-License-Identifier: MIT
// Interface 0 as usbfs guards it: one open file holds it at a time, a bulk
// request claims it on the way when it is free, and closing the file lets
// it go.
#ifndef FWLOAD_EMU_INTERFACE_CLAIM_H
#define FWLOAD_EMU_INTERFACE_CLAIM_H

#include "bus.h"

// USBDEVFS_CLAIMINTERFACE and USBDEVFS_RELEASEINTERFACE: 0 or an errno.
// Caller holds the bus lock.
int claim_interface(emu_device &device, UMockdevIoctlClient *client,
                    unsigned interface);
int release_interface(emu_device &device, UMockdevIoctlClient *client,
                      unsigned interface);

// Before a bulk request: 0 when `client` holds interface 0 or has just
// claimed it, EBUSY when someone else does. Caller holds the bus lock.
int use_interface(emu_device &device, UMockdevIoctlClient *client);

// The file is closed: what it held is free again. Caller holds the bus lock.
void release_all(emu_device &device, UMockdevIoctlClient *client);

#endif
