// The device set and instance IDs of the stand-in machine. A set holds the
// devices present when it was made; a device's DevInst is its place in
// `standin.devices`, counted from 1.
#include "setupapi.h"

#include <cstring>

#include "cfgmgr32.h"
#include "standin_machine.h"

HDEVINFO SetupDiGetClassDevsExA(const GUID *ClassGuid, PCSTR Enumerator,
                                HWND hwndParent, DWORD Flags,
                                HDEVINFO DeviceInfoSet, PCSTR MachineName,
                                PVOID Reserved) {
  standin.classdev_calls.push_back(
      {ClassGuid != nullptr, Enumerator != nullptr ? Enumerator : "(none)",
       hwndParent != nullptr, Flags, DeviceInfoSet != nullptr,
       MachineName != nullptr, Reserved != nullptr});
  if (standin.classdev_fails) {
    standin.last_error = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  const HDEVINFO set = standin_new_handle();
  standin.sets[set] = standin.devices.size();
  return set;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                           PSP_DEVINFO_DATA DeviceInfoData) {
  const auto set = standin.sets.find(DeviceInfoSet);
  if (set == standin.sets.end()) {
    ++standin.foreign_handles;
    standin.last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  if (DeviceInfoData == nullptr || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    standin.last_error = ERROR_INVALID_USER_BUFFER;
    return FALSE;
  }
  if (MemberIndex >= set->second) {
    standin.last_error = ERROR_NO_MORE_ITEMS;
    return FALSE;
  }
  DeviceInfoData->ClassGuid = GUID{};
  DeviceInfoData->DevInst = MemberIndex + 1;
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  if (standin.sets.erase(DeviceInfoSet) == 0) {
    ++standin.foreign_handles;
    standin.last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  ++standin.sets_destroyed;
  return TRUE;
}

CONFIGRET CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen,
                            ULONG ulFlags) {
  if (ulFlags != 0 || Buffer == nullptr) return CR_INVALID_DEVNODE;
  if (dnDevInst == 0 || dnDevInst > standin.devices.size()) return CR_INVALID_DEVNODE;
  const standin_device &device = standin.devices[dnDevInst - 1];
  const std::string &id = device.instance_id;
  // As much as fits; the terminating zero only when all of it does.
  if (id.size() >= BufferLen) {
    memcpy(Buffer, id.data(), BufferLen);
    return CR_BUFFER_SMALL;
  }
  memcpy(Buffer, id.c_str(), id.size() + 1);
  return device.id_result;
}
