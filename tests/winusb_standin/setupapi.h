// SPDX-License-Identifier: MIT
// Stand-in for the device setup calls that the WinUSB transport uses; see
// windows.h here.
#ifndef FWLOAD_STANDIN_SETUPAPI_H
#define FWLOAD_STANDIN_SETUPAPI_H

#include "windows.h"

typedef PVOID HDEVINFO;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
};
typedef SP_DEVINFO_DATA *PSP_DEVINFO_DATA;

typedef ULONG DEVPROPTYPE;
typedef ULONG DEVPROPID;
struct DEVPROPKEY {
  GUID fmtid;
  DEVPROPID pid;
};
constexpr DEVPROPTYPE DEVPROP_TYPE_FILETIME = 0x00000010;

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;
constexpr DWORD DICS_FLAG_GLOBAL = 0x00000001;
constexpr DWORD DIREG_DEV = 0x00000001;
constexpr DWORD SPDRP_LOCATION_INFORMATION = 0x0000000D;
constexpr DWORD SPDRP_ADDRESS = 0x0000001C;
constexpr DWORD SPDRP_LOCATION_PATHS = 0x00000023;

extern "C" {
HDEVINFO SetupDiGetClassDevsExA(const GUID *ClassGuid, PCSTR Enumerator,
                                HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, PCSTR MachineName,
                                PVOID Reserved);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                           PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet,
                          PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                          DWORD HwProfile, DWORD KeyType, REGSAM samDesired);
BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet,
                                       PSP_DEVINFO_DATA DeviceInfoData,
                                       DWORD Property, PDWORD PropertyRegDataType,
                                       PBYTE PropertyBuffer,
                                       DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                               const DEVPROPKEY *PropertyKey, DEVPROPTYPE *PropertyType,
                               PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                               PDWORD RequiredSize, DWORD Flags);
}

#endif
