#include "match_dev.h"

#include <cstdio>
#include <cstring>

#include "fwload.h"

namespace {

constexpr int MATCH_TEXT_SIZE = 16;
constexpr char USB_DEVICE_INTERFACE_CLASS[] =
    "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// Windows puts a device's serial number after the ID's last backslash.
const char *last_segment(const char *id) {
  const char *cut = strrchr(id, '\\');
  return cut != nullptr ? cut + 1 : id;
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

int match_dev(const char *id, const char *serial) {
  // Whole serials only, as fwload-libusb compares them: a piece of a serial
  // could sit in the VID or PID text of every device.
  if (serial != nullptr && strcmp(last_segment(id), serial) != 0) return 0;
  for (const usb_id &row : usb_ids) {
    if (match_row(id, row)) return 1;
  }
  return 0;
}

void device_path(const char *instance_id, char (&path)[DEVICE_PATH_SIZE]) {
  snprintf(path, sizeof path, "\\\\.\\%s#%s", instance_id, USB_DEVICE_INTERFACE_CLASS);
  // The "\\.\" in front keeps its backslashes.
  for (char *c = path + 4; *c != '\0'; ++c) {
    if (*c == '\\') *c = '#';
  }
}
