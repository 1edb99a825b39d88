// SPDX-License-Identifier: MIT
// The report's lines for one device, from a plain record, so that every bus
// runner writes the same format (README.md, "Report format").
#ifndef FWLOAD_EMU_REPORT_LINES_H
#define FWLOAD_EMU_REPORT_LINES_H

#include <cstdio>
#include <string>

#include "device_desc.h"
#include "dialogue.h"

// What a device line says. A count of -1 is one the runner cannot know
// (a device behind a real kernel never sees the opens of a node): "-".
struct report_device {
  int number;
  const device_desc *desc;
  double plugged_at;    // bus seconds, or -1
  double unplugged_at;  // bus seconds, or -1
  int open_attempts;
  int opens;
  int claims;
  int refused;
  int unclaimed_writes;
  std::string port;  // its sysfs name, or empty
  int address;       // 0: never on the bus
  int entry;
  int plug_in;
  bool application;
  const dialogue *talk;
};

// The first line.
void write_report_header(FILE *out, size_t devices, bool timing, int command_status,
                         double ended);

// The device line, its messages, its image and its verdict.
void write_report_device(FILE *out, const report_device &d);

// Writes the image the device received where its desc asked; false with
// `error` set when it could not be written.
bool write_received_image(const device_desc &desc, const dialogue &talk, std::string &error);

// Spaces, '%' and unprintable bytes as %XX, so a value is one field.
std::string report_value(const std::string &text);

#endif
