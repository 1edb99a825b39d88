// SPDX-License-Identifier: MIT
// Device interface paths as Windows reports them, for a device of the
// device set being walked. The caller holds system_calls.
#ifndef FWLOAD_WINUSB_INTERFACE_PATH_H
#define FWLOAD_WINUSB_INTERFACE_PATH_H

#include <windows.h>
#include <setupapi.h>

#include <string>

// The first present interface of class `guid` of the device (or hub) with
// this instance ID; empty when there is none.
std::string listed_interface_path(const GUID &guid, const char *instance_id);

// The USB device interface that the hub driver registered for a device on
// a hub; else the path built from the ID.
std::string usb_device_path(const char *instance_id);

// The first present interface of the classes that the device's WinUSB
// binding declares in its device key, under either name bindings use
// (DeviceInterfaceGUIDs, a list; DeviceInterfaceGUID, one); empty when
// there is none. The only way to a composite device's child, which has no
// USB device interface.
std::string winusb_interface_path(HDEVINFO set, SP_DEVINFO_DATA *device,
                                  const char *instance_id);

#endif
