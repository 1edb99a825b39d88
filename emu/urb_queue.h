// SPDX-License-Identifier: MIT
// The requests a program has submitted, until it reaps them: completion,
// reaping (blocking or not), cancelling, as usbfs handles them per open
// file.
#ifndef FWLOAD_EMU_URB_QUEUE_H
#define FWLOAD_EMU_URB_QUEUE_H

#include "bus.h"

// USBDEVFS_REAPURB (blocking: waits for one of the file's requests) and
// USBDEVFS_REAPURBNDELAY (EAGAIN when none is done). Completes the ioctl,
// now or later. Caller holds the bus lock.
void reap_urb(emu_device &device, UMockdevIoctlClient *client,
              UMockdevIoctlData *arg, bool blocking);

// USBDEVFS_DISCARDURB: only a request still pending is cancelled; it then
// completes with -ENOENT and the bytes taken so far. Returns 0 or an errno.
// Caller holds the bus lock.
int discard_urb(emu_device &device, UMockdevIoctlClient *client,
                UMockdevIoctlData *arg);

// Hands finished requests to blocked reapers and makes the node's
// readiness match what is left. Caller holds the bus lock.
void settle_requests(emu_device &device);

// The file is closed: its requests and waits are forgotten. Caller holds
// the bus lock.
void forget_client(emu_device &device, UMockdevIoctlClient *client);

// Drops everything never reaped. Caller holds the bus lock.
void drop_pending(emu_device &device);

#endif
