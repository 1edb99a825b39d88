// SPDX-License-Identifier: MIT
// What a device of the stand-in machine answers to a descriptor request,
// through WinUSB or through its hub alike.
#include <cstdlib>
#include <cstring>

#include "standin_machine.h"

namespace {

constexpr UCHAR SERIAL_INDEX = 3;

unsigned hex_after(const std::string &id, const char *label) {
  const std::size_t at = id.find(label);
  if (at == std::string::npos) return 0;
  return static_cast<unsigned>(strtoul(id.substr(at + strlen(label), 4).c_str(), nullptr, 16));
}

bool listed(const std::vector<USHORT> &languages, USHORT language) {
  for (const USHORT l : languages) {
    if (l == language) return true;
  }
  return false;
}

}  // namespace

bool standin_descriptor(const standin_device &device, UCHAR type, UCHAR index, USHORT language,
                        std::vector<unsigned char> *out) {
  const bool has_serial = !device.serial_string.empty();
  if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
    const unsigned vid = hex_after(device.instance_id, "VID_");
    const unsigned pid = hex_after(device.instance_id, "PID_");
    *out = {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x00, 0x02, 0, 0, 0, 64,
            static_cast<unsigned char>(vid), static_cast<unsigned char>(vid >> 8),
            static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
            0x00, 0x01, 0, 0, has_serial ? SERIAL_INDEX : UCHAR{0}, 1};
    return true;
  }
  if (type != USB_STRING_DESCRIPTOR_TYPE || !has_serial) return false;
  if (index == 0) {
    if (device.languages.empty() || language != 0) return false;
    *out = {static_cast<unsigned char>(2 + 2 * device.languages.size()), USB_STRING_DESCRIPTOR_TYPE};
    for (const USHORT l : device.languages) {
      out->push_back(static_cast<unsigned char>(l & 0xFF));
      out->push_back(static_cast<unsigned char>(l >> 8));
    }
    return true;
  }
  // A device without a list of languages may still answer in US English.
  const bool spoken = device.languages.empty() ? language == 0x0409 : listed(device.languages, language);
  if (index != SERIAL_INDEX || !spoken) return false;
  *out = {static_cast<unsigned char>(2 + 2 * device.serial_string.size()), USB_STRING_DESCRIPTOR_TYPE};
  for (const char c : device.serial_string) {
    out->push_back(static_cast<unsigned char>(c));
    out->push_back(0);
  }
  return true;
}
