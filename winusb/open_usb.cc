#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdio>

#include "match_dev.h"
#include "transport.h"

namespace {

// Walks the set for the first device whose instance ID matches; leaves that
// ID in `id`.
bool find_instance_id(HDEVINFO set, const char *serial, char (&id)[INSTANCE_ID_SIZE]) {
  SP_DEVINFO_DATA device{};
  device.cbSize = static_cast<DWORD>(sizeof device);
  // FALSE past the last device; any other failure leaves nothing to walk.
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    if (CM_Get_Device_IDA(device.DevInst, id, INSTANCE_ID_SIZE, 0) != CR_SUCCESS) continue;
    if (match_dev(id, serial)) return true;
  }
  return false;
}

}  // namespace

HANDLE open_usb(const char *serial) {
  const HDEVINFO set = SetupDiGetClassDevsExA(nullptr, "USB", nullptr,
                                              DIGCF_PRESENT | DIGCF_ALLCLASSES,
                                              nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "get classdev failed\n");
    return INVALID_HANDLE_VALUE;
  }
  char id[INSTANCE_ID_SIZE] = "";
  const bool found = find_instance_id(set, serial, id);
  SetupDiDestroyDeviceInfoList(set);
  if (!found) return INVALID_HANDLE_VALUE;

  char path[DEVICE_PATH_SIZE];
  device_path(id, path);
  // WinUSB needs the file opened for overlapped operation, though every
  // write here waits for its end.
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
}
