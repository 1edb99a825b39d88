// SPDX-License-Identifier: MIT
// The bus runner's report, in fwload-emu's format (emu/README.md), so that
// the same tests read both. What only a usbfs emulation inside the client
// can count (open attempts, opens, claims, refused requests, writes before
// a claim) never reaches a device behind a real kernel: those fields are
// "-". The port is the kernel's name for the device, e.g. "1-3".
#ifndef FWLOAD_USBIP_VREPORT_H
#define FWLOAD_USBIP_VREPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "vdevice.h"

void write_vreport(FILE *out, const std::vector<vdevice> &devices,
                   int command_status, double ended);

// Writes each device's received image where its desc asked. False with
// `error` set when one could not be written.
bool write_vimages(const std::vector<vdevice> &devices, std::string &error);

#endif
