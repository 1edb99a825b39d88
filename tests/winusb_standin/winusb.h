// SPDX-License-Identifier: MIT
// Stand-in for the WinUSB calls that the WinUSB transport uses; see
// windows.h here.
#ifndef FWLOAD_STANDIN_WINUSB_H
#define FWLOAD_STANDIN_WINUSB_H

#include "windows.h"

typedef PVOID WINUSB_INTERFACE_HANDLE;
typedef WINUSB_INTERFACE_HANDLE *PWINUSB_INTERFACE_HANDLE;

constexpr ULONG PIPE_TRANSFER_TIMEOUT = 0x03;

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
}

#endif
