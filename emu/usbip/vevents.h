// SPDX-License-Identifier: MIT
// fwload-vbus's events: the serial reads, messages and departures of its
// devices, counted, and what they set off: attaches (after=EVENT@D),
// detaches (gone=EVENT) and held replies (hold=WHERE:EVENT). A detach set
// off by a request waits until the kernel has read that request's reply.
#ifndef FWLOAD_USBIP_VEVENTS_H
#define FWLOAD_USBIP_VEVENTS_H

#include <vector>

#include "vdevice.h"

// What serving one request of `d` made happen, and what it sets off.
void after_serving(std::vector<vdevice> &devices, vdevice &d, const served &s,
                   double now);

// Departures of any cause not counted yet, and what they set off.
void count_departures(std::vector<vdevice> &devices, double now);

#endif
