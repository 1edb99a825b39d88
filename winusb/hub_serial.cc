// SPDX-License-Identifier: MIT
#include "hub_serial.h"

#include <windows.h>
#include <usbioctl.h>

#include <cstring>

#include "interface_path.h"
#include "string_descriptor.h"
#include "system_calls.h"

namespace {

// GUID_DEVINTERFACE_USB_HUB, spelt out as the device class is.
const GUID USB_HUB_INTERFACE = {
    0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};

// String descriptor `index` in `language` of the device on `port`: the
// bytes read into `out`, or 0.
ULONG string_descriptor(HANDLE hub, ULONG port, UCHAR index, USHORT language,
                        UCHAR (&out)[STRING_DESCRIPTOR_SIZE]) {
  USB_DESCRIPTOR_REQUEST request{};
  request.ConnectionIndex = port;
  request.SetupPacket.bmRequest = 0x80;  // device to host, standard, device
  request.SetupPacket.bRequest = USB_REQUEST_GET_DESCRIPTOR;
  request.SetupPacket.wValue = static_cast<USHORT>(USB_STRING_DESCRIPTOR_TYPE << 8 | index);
  request.SetupPacket.wIndex = language;
  request.SetupPacket.wLength = static_cast<USHORT>(sizeof out);
  // The request, and the descriptor after it in the same buffer.
  UCHAR exchange[sizeof request + sizeof out] = {};
  memcpy(exchange, &request, sizeof request);
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION, exchange,
                       sizeof exchange, exchange, sizeof exchange, &returned, nullptr) ||
      returned <= sizeof request || returned > sizeof exchange) {
    return 0;
  }
  const ULONG count = returned - static_cast<ULONG>(sizeof request);
  memcpy(out, exchange + sizeof request, count);
  return count;
}

// The device's serial index, when the device on `port` is the board.
UCHAR serial_index(HANDLE hub, ULONG port, const usb_id &ids) {
  USB_NODE_CONNECTION_INFORMATION_EX info{};
  info.ConnectionIndex = port;
  DWORD returned = 0;
  if (!DeviceIoControl(hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX, &info, sizeof info,
                       &info, sizeof info, &returned, nullptr) ||
      info.ConnectionStatus != DeviceConnected || info.DeviceDescriptor.idVendor != ids.vendor ||
      info.DeviceDescriptor.idProduct != ids.product) {
    return 0;
  }
  return info.DeviceDescriptor.iSerialNumber;
}

}  // namespace

bool hub_serial(const winusb_board &b, std::string *serial) {
  if (b.hub_id.empty() || b.hub_port == 0) return false;
  std::string path;
  {
    const system_calls hold;
    path = listed_interface_path(USB_HUB_INTERFACE, b.hub_id.c_str());
  }
  if (path.empty()) return false;
  // A hub takes many openers; its requests need no access of their own.
  const HANDLE hub = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  if (hub == INVALID_HANDLE_VALUE) return false;
  bool read = false;
  const UCHAR index = serial_index(hub, b.hub_port, b.ids);
  if (index != 0) {
    UCHAR text[STRING_DESCRIPTOR_SIZE] = {};
    const ULONG listed = string_descriptor(hub, b.hub_port, 0, 0, text);
    const USHORT language = first_language(text, listed);
    const ULONG count = string_descriptor(hub, b.hub_port, index, language, text);
    read = string_text(text, count, serial);
  }
  CloseHandle(hub);
  return read;
}
