// SPDX-License-Identifier: MIT
#include <windows.h>
#include <winusb.h>

#include <string>

#include "present_boards.h"
#include "match_dev.h"
#include "transport.h"

namespace {

constexpr UCHAR DEVICE_DESCRIPTOR = 0x01;
constexpr UCHAR STRING_DESCRIPTOR = 0x03;
constexpr ULONG DEVICE_DESCRIPTOR_SIZE = 18;
constexpr int SERIAL_INDEX_OFFSET = 16;  // iSerialNumber
constexpr USHORT US_ENGLISH = 0x0409;
constexpr ULONG STRING_DESCRIPTOR_SIZE = 255;

}  // namespace

// Each unit outside ASCII as '?', as libusb reads it as text.
bool read_serial_string(WINUSB_INTERFACE_HANDLE winusb, std::string *serial) {
  UCHAR device[DEVICE_DESCRIPTOR_SIZE] = {};
  ULONG count = 0;
  if (!WinUsb_GetDescriptor(winusb, DEVICE_DESCRIPTOR, 0, 0, device, sizeof device, &count) ||
      count < DEVICE_DESCRIPTOR_SIZE || device[SERIAL_INDEX_OFFSET] == 0) {
    return false;
  }
  UCHAR text[STRING_DESCRIPTOR_SIZE] = {};
  if (!WinUsb_GetDescriptor(winusb, STRING_DESCRIPTOR, device[SERIAL_INDEX_OFFSET],
                            US_ENGLISH, text, sizeof text, &count) ||
      count < 2 || text[1] != STRING_DESCRIPTOR) {
    return false;
  }
  const ULONG length = text[0] < count ? text[0] : count;
  serial->clear();
  for (ULONG i = 2; i + 1 < length; i += 2) {
    const unsigned unit = text[i] | static_cast<unsigned>(text[i + 1]) << 8;
    serial->push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return true;
}

namespace {

bool descriptor_serial(const winusb_board &b, std::string *serial) {
  const HANDLE file = open_device(b.path.c_str());
  if (file == INVALID_HANDLE_VALUE) return false;
  WINUSB_INTERFACE_HANDLE winusb = nullptr;
  bool read = false;
  if (WinUsb_Initialize(file, &winusb)) {
    read = read_serial_string(winusb, serial);
    WinUsb_Free(winusb);
  }
  CloseHandle(file);
  return read;
}

}  // namespace

bool board_serial(const winusb_board &b, std::string *serial) {
  if (generated_id(b.instance_id.c_str())) return descriptor_serial(b, serial);
  *serial = id_serial(b.instance_id.c_str());
  return true;
}

bool serial_matches(const winusb_board &b, const char *serial) {
  if (!generated_id(b.instance_id.c_str())) return match_dev(b.instance_id.c_str(), serial) == 1;
  std::string read;
  return descriptor_serial(b, &read) && read == serial;
}
