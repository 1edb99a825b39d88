#include "fake_open.h"

fake_open_state fake_open;

usb_link *open_with_retry(const char *serial) {
  ++fake_open.calls;
  fake_open.serial_given = serial != nullptr;
  fake_open.serial = serial != nullptr ? serial : "";
  return fake_open.next_link;
}
