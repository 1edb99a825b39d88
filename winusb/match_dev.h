// SPDX-License-Identifier: MIT
// Picking the bootloader out of Windows device instance IDs, and naming the
// USB device interface to open when Windows names none. Text work only, so
// it builds and runs on every system.
#ifndef FWLOAD_WINUSB_MATCH_DEV_H
#define FWLOAD_WINUSB_MATCH_DEV_H

// Buffer sizes, terminating zero included.
constexpr int INSTANCE_ID_SIZE = 256;
constexpr int DEVICE_PATH_SIZE = 256;

#include "fwload.h"

// 1 when `id` holds the VID_xxxx and PID_xxxx texts of `row`, anywhere.
int match_row(const char *id, const usb_id &row);

// The first usb_ids row whose texts `id` holds, or null.
const usb_id *bootloader_row(const char *id);

// The ID's last segment, where Windows puts the device's serial number.
const char *id_serial(const char *id);

// 1 when the last segment is one Windows made up in place of a serial (it
// does so for devices without one, for serials it rejects, and for the
// children of a composite device): such a segment holds '&'.
int generated_id(const char *id);

// 1 for a child of a composite device: USB\VID_xxxx&PID_xxxx&MI_nn\...
int composite_child(const char *id);

// 1 when `id` holds the texts of one usb_ids row and, with a serial, its
// last segment is that serial, regardless of ASCII case (Windows
// upper-cases instance IDs); else 0. A generated segment matches no serial:
// only the device's own string descriptor can tell.
int match_dev(const char *id, const char *serial);

// The device interface path of an instance ID as built by hand: "\\.\", the
// ID with its backslashes turned into '#', then "#" and the interface class
// of USB devices. Output past 255 characters is cut.
void device_path(const char *instance_id, char (&path)[DEVICE_PATH_SIZE]);

#endif
