// SPDX-License-Identifier: MIT
// The run's report: one record per line, fields as key=value, so that a
// test or a shell script can pick it apart. The format is in README.md.
#ifndef FWLOAD_EMU_REPORT_H
#define FWLOAD_EMU_REPORT_H

#include <cstdio>
#include <string>

#include "bus.h"

// Caller holds the bus lock or the bus has stopped.
void write_report(FILE *out, const emu_bus &bus, int command_status,
                  double ended);

// Writes each device's received image where its desc asked. Returns false
// with a message when one could not be written.
bool write_images(const emu_bus &bus, std::string &error);

#endif
