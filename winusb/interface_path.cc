// SPDX-License-Identifier: MIT
#include "interface_path.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "match_dev.h"

namespace {

// GUID_DEVINTERFACE_USB_DEVICE, spelt out here: the SDK declares it only
// for code that also instantiates it.
const GUID USB_DEVICE_INTERFACE = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Room for the declared classes; a binding declares one or two.
constexpr DWORD GUID_LIST_SIZE = 512;
// The list can grow between asking its size and reading it.
constexpr int LIST_ATTEMPTS = 3;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", in either case, as INF files
// write interface GUIDs.
bool parse_guid(const char *text, GUID *guid) {
  static const char LAYOUT[] = "{........-....-....-....-............}";
  unsigned char bytes[16] = {};
  int nibble = 0;
  for (int i = 0; LAYOUT[i] != '\0'; ++i) {
    if (LAYOUT[i] != '.') {
      if (text[i] != LAYOUT[i]) return false;
      continue;
    }
    const int value = hex_digit(text[i]);
    if (value < 0) return false;
    bytes[nibble / 2] = static_cast<unsigned char>(bytes[nibble / 2] << 4 | value);
    ++nibble;
  }
  if (text[sizeof LAYOUT - 1] != '\0') return false;
  guid->Data1 = static_cast<DWORD>(bytes[0]) << 24 | static_cast<DWORD>(bytes[1]) << 16 |
                static_cast<DWORD>(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<unsigned short>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<unsigned short>(bytes[6] << 8 | bytes[7]);
  memcpy(guid->Data4, bytes + 8, sizeof guid->Data4);
  return true;
}

// The interface classes the binding declares, each ending in its zero, one
// more zero after the last; empty when it declares none under `name`.
std::string declared_classes(HKEY key, const char *name) {
  // Two zeros past the room given: the value ends even if stored without.
  char value[GUID_LIST_SIZE + 2] = {};
  DWORD size = GUID_LIST_SIZE;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(value), &size) !=
          ERROR_SUCCESS ||
      (type != REG_MULTI_SZ && type != REG_SZ)) {
    return "";
  }
  std::string list;
  for (const char *text = value; *text != '\0'; text += strlen(text) + 1) {
    list.append(text, strlen(text) + 1);
  }
  return list;
}

}  // namespace

std::string listed_interface_path(const GUID &guid_wanted, const char *instance_id) {
  // The calls take neither as const.
  GUID guid = guid_wanted;
  char id[INSTANCE_ID_SIZE];
  snprintf(id, sizeof id, "%s", instance_id);
  for (int attempt = 0; attempt < LIST_ATTEMPTS; ++attempt) {
    ULONG size = 0;
    if (CM_Get_Device_Interface_List_SizeA(&size, &guid, id,
                                           CM_GET_DEVICE_INTERFACE_LIST_PRESENT) != CR_SUCCESS ||
        size <= 1) {
      return "";
    }
    // One zero more than asked for, so the list ends even if cut.
    std::vector<char> list(size + 1, '\0');
    const CONFIGRET r = CM_Get_Device_Interface_ListA(&guid, id, list.data(), size,
                                                      CM_GET_DEVICE_INTERFACE_LIST_PRESENT);
    if (r == CR_BUFFER_SMALL) continue;
    if (r != CR_SUCCESS) return "";
    return list.data();
  }
  return "";
}

std::string usb_device_path(const char *instance_id) {
  std::string path = listed_interface_path(USB_DEVICE_INTERFACE, instance_id);
  if (!path.empty()) return path;
  // Windows named none: the form it has always had, which may still open.
  char built[DEVICE_PATH_SIZE];
  device_path(instance_id, built);
  return built;
}

std::string winusb_interface_path(HDEVINFO set, SP_DEVINFO_DATA *device,
                                  const char *instance_id) {
  const HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return "";
  // Firmware with Microsoft OS 1.0 descriptors often declares its class
  // under the singular name; the list's first.
  const std::string classes =
      declared_classes(key, "DeviceInterfaceGUIDs") + declared_classes(key, "DeviceInterfaceGUID");
  RegCloseKey(key);
  for (const char *text = classes.c_str(); *text != '\0'; text += strlen(text) + 1) {
    GUID guid{};
    if (!parse_guid(text, &guid)) continue;
    std::string path = listed_interface_path(guid, instance_id);
    if (!path.empty()) return path;
  }
  return "";
}
