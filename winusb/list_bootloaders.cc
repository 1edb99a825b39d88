#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fwload.h"
#include "match_dev.h"

namespace {

// The readable instance IDs of the present USB devices, in enumeration
// order; false when the device set cannot be built.
bool present_ids(std::vector<std::string> *ids) {
  const HDEVINFO set = SetupDiGetClassDevsExA(nullptr, "USB", nullptr,
                                              DIGCF_PRESENT | DIGCF_ALLCLASSES,
                                              nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA device{};
  device.cbSize = static_cast<DWORD>(sizeof device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    char id[INSTANCE_ID_SIZE] = "";
    if (CM_Get_Device_IDA(device.DevInst, id, INSTANCE_ID_SIZE, 0) == CR_SUCCESS) {
      ids->push_back(id);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

}  // namespace

int list_bootloaders() {
  std::vector<std::string> ids;
  if (!present_ids(&ids)) {
    fprintf(stderr, "get classdev failed\n");
    return 0;
  }
  int listed = 0;
  for (const usb_id &row : usb_ids) {
    for (const std::string &id : ids) {
      if (!match_row(id.c_str(), row)) continue;
      printf("%s\n", id.c_str());
      ++listed;
    }
  }
  return listed;
}
