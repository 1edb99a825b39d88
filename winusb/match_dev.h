// Picking the bootloader out of Windows device instance IDs, and naming the
// USB device interface to open. Text work only, so it builds and runs on
// every system.
#ifndef FWLOAD_WINUSB_MATCH_DEV_H
#define FWLOAD_WINUSB_MATCH_DEV_H

// Buffer sizes, terminating zero included.
constexpr int INSTANCE_ID_SIZE = 256;
constexpr int DEVICE_PATH_SIZE = 256;

#include "fwload.h"

// 1 when `id` holds the VID_xxxx and PID_xxxx texts of `row`, anywhere.
int match_row(const char *id, const usb_id &row);

// 1 when `id` holds the VID_xxxx and PID_xxxx texts of one usb_ids row and,
// with a serial, its last segment is exactly that serial; else 0.
int match_dev(const char *id, const char *serial);

// The device interface path of an instance ID: "\\.\", the ID with its
// backslashes turned into '#', then "#" and the interface class of USB
// devices. Output past 255 characters is cut.
void device_path(const char *instance_id, char (&path)[DEVICE_PATH_SIZE]);

#endif
