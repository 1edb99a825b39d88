// Stand-in for the configuration-manager call that the WinUSB transport
// uses; see windows.h here.
#ifndef FWLOAD_STANDIN_CFGMGR32_H
#define FWLOAD_STANDIN_CFGMGR32_H

#include "windows.h"

typedef DWORD CONFIGRET;
typedef DWORD DEVINST;

constexpr CONFIGRET CR_SUCCESS = 0x00000000;

extern "C" CONFIGRET CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer,
                                       ULONG BufferLen, ULONG ulFlags);

#endif
