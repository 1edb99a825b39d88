// SPDX-License-Identifier: MIT
#include <windows.h>
#include <winusb.h>

#include <string>

#include "hub_serial.h"
#include "match_dev.h"
#include "present_boards.h"
#include "string_descriptor.h"
#include "transport.h"

namespace {

// A shorter read is refused, as it may not reach the serial's index at byte 16.
constexpr ULONG DEVICE_DESCRIPTOR_SIZE = 18;
constexpr int SERIAL_INDEX_OFFSET = 16;  // iSerialNumber

// String descriptor `index` in `language` through WinUSB: the bytes read.
ULONG string_descriptor(WINUSB_INTERFACE_HANDLE winusb, UCHAR index, USHORT language,
                        UCHAR (&out)[STRING_DESCRIPTOR_SIZE]) {
  ULONG count = 0;
  if (!WinUsb_GetDescriptor(winusb, USB_STRING_DESCRIPTOR_TYPE, index, language, out,
                            sizeof out, &count)) {
    return 0;
  }
  return count;
}

}  // namespace

// Reads the serial in three steps: the device descriptor for its string index, string 0 for the
// language list, then the string itself. An index of 0 means the device has no serial string.
bool read_serial_string(WINUSB_INTERFACE_HANDLE winusb, std::string *serial) {
  UCHAR device[DEVICE_DESCRIPTOR_SIZE] = {};
  ULONG count = 0;
  if (!WinUsb_GetDescriptor(winusb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, device, sizeof device,
                            &count) ||
      count < DEVICE_DESCRIPTOR_SIZE || device[SERIAL_INDEX_OFFSET] == 0) {
    return false;
  }
  UCHAR text[STRING_DESCRIPTOR_SIZE] = {};
  const ULONG listed = string_descriptor(winusb, 0, 0, text);
  // Taken before the next read, which reuses the same buffer.
  const USHORT language = first_language(text, listed);
  count = string_descriptor(winusb, device[SERIAL_INDEX_OFFSET], language, text);
  return string_text(text, count, serial);
}

// An instance ID that Windows generated holds no serial, so the hub is asked; otherwise the ID
// itself gives it and the call cannot fail.
bool board_serial(const winusb_board &b, std::string *serial) {
  if (!generated_id(b.instance_id.c_str())) {
    *serial = id_serial(b.instance_id.c_str());
    return true;
  }
  return hub_serial(b, serial);
}

// A serial the hub cannot tell matches nothing. The serial must not be null here, as it is
// compared with a std::string.
bool serial_matches(const winusb_board &b, const char *serial) {
  if (!generated_id(b.instance_id.c_str())) return match_dev(b.instance_id.c_str(), serial) == 1;
  std::string read;
  return hub_serial(b, &read) && read == serial;
}
