// Stands in for the transport: its device-open step hands out the link a
// test prepared (or none) and remembers what it was asked for.
#ifndef FWLOAD_TESTS_FAKE_OPEN_H
#define FWLOAD_TESTS_FAKE_OPEN_H

#include <string>

#include "recording_link.h"

struct fake_open_state {
  usb_link *next_link = nullptr;  // null: no device could be opened
  int calls = 0;
  bool serial_given = false;
  std::string serial;
  int bootloaders_listed = 0;  // what list_bootloaders finds
  bool terminal = false;       // whether standard error is a terminal
};

extern fake_open_state fake_open;

#endif
