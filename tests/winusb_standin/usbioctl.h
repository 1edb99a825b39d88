// SPDX-License-Identifier: MIT
// Stand-in for the USB hub requests that the WinUSB transport sends through
// DeviceIoControl to a hub's interface; see windows.h here. Byte-packed, as
// Windows lays them out.
#ifndef FWLOAD_STANDIN_USBIOCTL_H
#define FWLOAD_STANDIN_USBIOCTL_H

#include <cstddef>

#include "usb_standard.h"
#include "windows.h"

// CTL_CODE(FILE_DEVICE_USB, function, METHOD_BUFFERED, FILE_ANY_ACCESS).
constexpr DWORD IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION = 0x00220410;
constexpr DWORD IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX = 0x00220448;

enum USB_CONNECTION_STATUS {
  NoDeviceConnected,
  DeviceConnected,
  DeviceFailedEnumeration,
  DeviceGeneralFailure,
};

#pragma pack(push, 1)
// The request; the descriptor asked for follows it in the same buffer.
struct USB_DESCRIPTOR_REQUEST {
  ULONG ConnectionIndex;
  struct {
    UCHAR bmRequest;
    UCHAR bRequest;
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
  } SetupPacket;
};

// What the hub knows of the device on one of its ports; the open pipes,
// which the transport never asks for, would follow.
struct USB_NODE_CONNECTION_INFORMATION_EX {
  ULONG ConnectionIndex;
  USB_DEVICE_DESCRIPTOR DeviceDescriptor;
  UCHAR CurrentConfigurationValue;
  UCHAR Speed;
  BYTE DeviceIsHub;
  USHORT DeviceAddress;
  ULONG NumberOfOpenPipes;
  USB_CONNECTION_STATUS ConnectionStatus;
};
#pragma pack(pop)

static_assert(sizeof(USB_DESCRIPTOR_REQUEST) == 12, "as Windows lays it out");
static_assert(offsetof(USB_NODE_CONNECTION_INFORMATION_EX, ConnectionStatus) == 31,
              "as Windows lays it out");

#endif
