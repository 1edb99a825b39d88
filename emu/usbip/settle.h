// SPDX-License-Identifier: MIT
// Whether the kernel has finished with a device it enumerated: configured,
// its interface and node there, and udev done with it when udev runs. Then
// the device's standing faults take effect: a `busy` device gets its
// interface held by us, a `denied` one a node nobody may open.
#ifndef FWLOAD_USBIP_SETTLE_H
#define FWLOAD_USBIP_SETTLE_H

#include "vdevice.h"

// True once `d` is ready (sets d.busid, d.node, d.ready).
bool settle_vdevice(vdevice &d);

#endif
