// SPDX-License-Identifier: MIT
// The configuration manager of the stand-in machine: instance IDs as Windows
// stores them (upper-cased), composite parents, and the device interfaces
// that present devices have registered.
#include "cfgmgr32.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "standin_machine.h"

namespace {

bool known(DEVINST devinst) { return devinst != 0 && devinst <= standin.devices.size(); }

std::string guid_text(const GUID &g) {
  char text[40];
  snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
           static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
           static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
           g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool same_text_any_case(const std::string &a, const char *b) {
  if (a.size() != strlen(b)) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The interface list of one class for one instance ID: every path, each
// ending in its zero, then one more zero.
bool interface_list(const GUID *guid, const char *id, ULONG flags, std::string *list) {
  if (guid == nullptr || id == nullptr || flags != CM_GET_DEVICE_INTERFACE_LIST_PRESENT) {
    return false;
  }
  const std::string wanted = guid_text(*guid);
  list->clear();
  for (std::size_t i = 0; i < standin.devices.size(); ++i) {
    if (!standin.devices[i].interfaces_listed) continue;
    if (!same_text_any_case(standin_instance_id(i), id)) continue;
    for (const standin_interface_path &p : standin_interfaces(i)) {
      if (p.guid == wanted) *list += p.path + '\0';
    }
  }
  *list += '\0';
  return true;
}

}  // namespace

CONFIGRET CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen,
                            ULONG ulFlags) {
  const standin_lock hold;
  if (ulFlags != 0 || Buffer == nullptr) return CR_INVALID_DEVNODE;
  if (!known(dnDevInst)) return CR_INVALID_DEVNODE;
  const std::string id = standin_instance_id(dnDevInst - 1);
  // As much as fits; the terminating zero only when all of it does.
  if (id.size() >= BufferLen) {
    memcpy(Buffer, id.data(), BufferLen);
    return CR_BUFFER_SMALL;
  }
  memcpy(Buffer, id.c_str(), id.size() + 1);
  return standin.devices[dnDevInst - 1].id_result;
}

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags) {
  const standin_lock hold;
  if (pdnDevInst == nullptr) return CR_INVALID_POINTER;
  if (ulFlags != 0) return CR_INVALID_FLAG;
  if (!known(dnDevInst)) return CR_INVALID_DEVNODE;
  // A device that is no composite's child hangs off a hub the stand-in does
  // not model.
  const int parent = standin.devices[dnDevInst - 1].parent;
  if (parent < 0) return CR_NO_SUCH_DEVNODE;
  *pdnDevInst = static_cast<DEVINST>(parent) + 1;
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_List_SizeA(PULONG pulLen, LPGUID InterfaceClassGuid,
                                             DEVINSTID_A pDeviceID, ULONG ulFlags) {
  const standin_lock hold;
  if (pulLen == nullptr) return CR_INVALID_POINTER;
  std::string list;
  if (!interface_list(InterfaceClassGuid, pDeviceID, ulFlags, &list)) return CR_INVALID_FLAG;
  *pulLen = static_cast<ULONG>(list.size());
  return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_Interface_ListA(LPGUID InterfaceClassGuid, DEVINSTID_A pDeviceID,
                                        PZZSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  const standin_lock hold;
  if (Buffer == nullptr) return CR_INVALID_POINTER;
  std::string list;
  if (!interface_list(InterfaceClassGuid, pDeviceID, ulFlags, &list)) return CR_INVALID_FLAG;
  if (list.size() > BufferLen) return CR_BUFFER_SMALL;
  list.copy(Buffer, list.size());
  return CR_SUCCESS;
}
