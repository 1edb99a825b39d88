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

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_ALLCLASSES = 0x00000004;

extern "C" {
HDEVINFO SetupDiGetClassDevsExA(const GUID *ClassGuid, PCSTR Enumerator,
                                HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, PCSTR MachineName,
                                PVOID Reserved);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                           PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
}

#endif
