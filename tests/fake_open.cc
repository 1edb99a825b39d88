#include "fake_open.h"

#include <cstdio>

fake_open_state fake_open;

usb_link *open_with_retry(const char *serial) {
  ++fake_open.calls;
  fake_open.serial_given = serial != nullptr;
  fake_open.serial = serial != nullptr ? serial : "";
  return fake_open.next_link;
}

int list_bootloaders() {
  for (int i = 0; i < fake_open.bootloaders_listed; ++i) printf("bootloader %d\n", i);
  return fake_open.bootloaders_listed;
}

bool stderr_is_terminal() { return fake_open.terminal; }

const char PROGRAM_NAME[] = "fwload-test";
