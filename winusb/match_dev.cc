// SPDX-License-Identifier: MIT
#include "match_dev.h"

#include <cstdio>
#include <cstring>

#include "fwload.h"

namespace {

constexpr int MATCH_TEXT_SIZE = 16;
constexpr char USB_DEVICE_INTERFACE_CLASS[] =
    "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ignoring_case(const char *a, const char *b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ascii_upper(*a) != ascii_upper(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

int match_row(const char *id, const usb_id &row) {
  char vendor[MATCH_TEXT_SIZE];
  char product[MATCH_TEXT_SIZE];
  snprintf(vendor, sizeof vendor, "VID_%04X", static_cast<unsigned>(row.vendor));
  snprintf(product, sizeof product, "PID_%04X", static_cast<unsigned>(row.product));
  // Anywhere in the ID, so the children of a composite device
  // (...&MI_00\...) qualify like the device itself.
  return strstr(id, vendor) != nullptr && strstr(id, product) != nullptr ? 1 : 0;
}

const usb_id *bootloader_row(const char *id) {
  for (const usb_id &row : usb_ids) {
    if (match_row(id, row)) return &row;
  }
  return nullptr;
}

const char *id_serial(const char *id) {
  const char *cut = strrchr(id, '\\');
  return cut != nullptr ? cut + 1 : id;
}

int generated_id(const char *id) { return strchr(id_serial(id), '&') != nullptr ? 1 : 0; }

int composite_child(const char *id) {
  const char *device_part = strchr(id, '\\');
  if (device_part == nullptr) return 0;
  const char *child = strstr(device_part, "&MI_");
  return child != nullptr && child < id_serial(id) ? 1 : 0;
}

int match_dev(const char *id, const char *serial) {
  // Whole serials only, as fwload-libusb compares them: a piece of a serial
  // could sit in the VID or PID text of every device.
  if (serial != nullptr && (generated_id(id) || !same_ignoring_case(id_serial(id), serial))) {
    return 0;
  }
  return bootloader_row(id) != nullptr ? 1 : 0;
}

void device_path(const char *instance_id, char (&path)[DEVICE_PATH_SIZE]) {
  snprintf(path, sizeof path, "\\\\.\\%s#%s", instance_id, USB_DEVICE_INTERFACE_CLASS);
  // The "\\.\" in front keeps its backslashes.
  for (char *c = path + 4; *c != '\0'; ++c) {
    if (*c == '\\') *c = '#';
  }
}
