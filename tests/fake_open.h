// Stands in for the transport's device-open step: hands out the link a test
// prepared (or none) and remembers what it was asked for.
#ifndef FWLOAD_TESTS_FAKE_OPEN_H
#define FWLOAD_TESTS_FAKE_OPEN_H

#include <string>

#include "recording_link.h"

struct fake_open_state {
  usb_link *next_link = nullptr;  // null: no device could be opened
  int calls = 0;
  bool serial_given = false;
  std::string serial;
};

extern fake_open_state fake_open;

#endif
