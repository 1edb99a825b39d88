// SPDX-License-Identifier: MIT
// Stand-in for the WinUSB calls that the WinUSB transport uses; see
// windows.h here.
#ifndef FWLOAD_STANDIN_WINUSB_H
#define FWLOAD_STANDIN_WINUSB_H

#include "usb_standard.h"
#include "windows.h"

// Declares the types and C-linkage functions needed to write to a USB device through WinUSB, with
// no bodies. WinUsb_Initialize turns an open device handle into the interface handle that the
// other calls take, until WinUsb_Free ends its use. Each call reports success as a BOOL and hands
// its results back through pointers.
typedef PVOID WINUSB_INTERFACE_HANDLE;
typedef WINUSB_INTERFACE_HANDLE *PWINUSB_INTERFACE_HANDLE;

constexpr ULONG PIPE_TRANSFER_TIMEOUT = 0x03;

// Without initialisers these count from 0 to 3, the order in which USB numbers its transfer types,
// so bulk must stay third to be 2.
enum USBD_PIPE_TYPE {
  UsbdPipeTypeControl,
  UsbdPipeTypeIsochronous,
  UsbdPipeTypeBulk,
  UsbdPipeTypeInterrupt,
};

struct WINUSB_PIPE_INFORMATION {
  USBD_PIPE_TYPE PipeType;
  // An endpoint address, with the direction in its top bit: 0x04 is OUT endpoint 4, 0x84 would be
  // IN.
  UCHAR PipeId;
  USHORT MaximumPacketSize;
  UCHAR Interval;
};
typedef WINUSB_PIPE_INFORMATION *PWINUSB_PIPE_INFORMATION;

extern "C" {
BOOL WinUsb_Initialize(HANDLE DeviceHandle,
                       PWINUSB_INTERFACE_HANDLE InterfaceHandle);
BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle);
BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                          ULONG PolicyType, ULONG ValueLength, PVOID Value);
BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                      PUCHAR Buffer, ULONG BufferLength,
                      PULONG LengthTransferred, LPOVERLAPPED Overlapped);
BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                          UCHAR DescriptorType, UCHAR Index, USHORT LanguageID,
                          PUCHAR Buffer, ULONG BufferLength,
                          PULONG LengthTransferred);
BOOL WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                                   UCHAR AlternateInterfaceNumber,
                                   PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor);
BOOL WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                      UCHAR PipeIndex, PWINUSB_PIPE_INFORMATION PipeInformation);
}

#endif
