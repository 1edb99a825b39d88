// SPDX-License-Identifier: MIT
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstring>
#include <string>
#include <vector>

#include "present_boards.h"
#include "interface_path.h"
#include "match_dev.h"

namespace {

// Room for a location path or location information.
constexpr DWORD LOCATION_SIZE = 256;

struct found_board {
  winusb_board b;
  bool composite;          // children seen: its path is a child's
  bool path_from_windows;  // a child's listed path, which no later child replaces
};

found_board &board_of(std::vector<found_board> *found, const char *instance_id,
                      const usb_id &row) {
  for (found_board &f : *found) {
    if (f.b.instance_id == instance_id) return f;
  }
  found->push_back({{instance_id, row, "", "", 0}, false, false});
  return found->back();
}

std::string location_of(HDEVINFO set, SP_DEVINFO_DATA *device) {
  for (const DWORD property : {SPDRP_LOCATION_PATHS, SPDRP_LOCATION_INFORMATION}) {
    // Two zeros past the room given: the text ends even if stored without.
    // Of a list of paths, the first is the text.
    char text[LOCATION_SIZE + 2] = {};
    DWORD type = 0;
    if (SetupDiGetDeviceRegistryPropertyA(set, device, property, &type,
                                          reinterpret_cast<BYTE *>(text), LOCATION_SIZE,
                                          nullptr) &&
        text[0] != '\0') {
      return text;
    }
  }
  return "";
}

unsigned long long arrival_of(HDEVINFO set, SP_DEVINFO_DATA *device) {
  // DEVPKEY_Device_LastArrivalDate, spelt out as the interface class is.
  const DEVPROPKEY last_arrival = {
      {0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}}, 102};
  DEVPROPTYPE type = 0;
  BYTE time[8] = {};
  if (!SetupDiGetDevicePropertyW(set, device, &last_arrival, &type, time, sizeof time, nullptr,
                                 0) ||
      type != DEVPROP_TYPE_FILETIME) {
    return 0;
  }
  unsigned long long value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | time[i];
  return value;
}

// A composite board's instance ID from one of its children; the child's own
// when Windows names no parent.
std::string parent_id(DEVINST child, const char *child_id) {
  DEVINST parent = 0;
  char id[INSTANCE_ID_SIZE] = "";
  if (CM_Get_Parent(&parent, child, 0) == CR_SUCCESS &&
      CM_Get_Device_IDA(parent, id, INSTANCE_ID_SIZE, 0) == CR_SUCCESS) {
    return id;
  }
  return child_id;
}

void add_child(HDEVINFO set, SP_DEVINFO_DATA *device, const char *id, const usb_id &row,
               std::vector<found_board> *found) {
  found_board &f = board_of(found, parent_id(device->DevInst, id).c_str(), row);
  if (!f.composite) {
    // The parent is bound to the composite driver, which WinUSB cannot use.
    f.composite = true;
    f.b.path.clear();
  }
  if (f.path_from_windows) return;
  std::string path = winusb_interface_path(set, device, id);
  if (!path.empty()) {
    f.b.path = path;
    f.path_from_windows = true;
  } else if (f.b.path.empty()) {
    f.b.path = usb_device_path(id);
  }
}

void add_device(HDEVINFO set, SP_DEVINFO_DATA *device, const char *id, const usb_id &row,
                std::vector<found_board> *found) {
  found_board &f = board_of(found, id, row);
  f.b.location = location_of(set, device);
  f.b.arrival = arrival_of(set, device);
  if (!f.composite) f.b.path = usb_device_path(id);
}

}  // namespace

bool present_boards(std::vector<winusb_board> *boards) {
  const HDEVINFO set = SetupDiGetClassDevsExA(nullptr, "USB", nullptr,
                                              DIGCF_PRESENT | DIGCF_ALLCLASSES,
                                              nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) return false;
  std::vector<found_board> found;
  SP_DEVINFO_DATA device{};
  device.cbSize = static_cast<DWORD>(sizeof device);
  // FALSE past the last device; any other failure leaves nothing to walk.
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    char id[INSTANCE_ID_SIZE] = "";
    if (CM_Get_Device_IDA(device.DevInst, id, INSTANCE_ID_SIZE, 0) != CR_SUCCESS) continue;
    const usb_id *row = bootloader_row(id);
    if (row == nullptr) continue;
    if (composite_child(id)) {
      add_child(set, &device, id, *row, &found);
    } else {
      add_device(set, &device, id, *row, &found);
    }
  }
  SetupDiDestroyDeviceInfoList(set);
  for (const found_board &f : found) boards->push_back(f.b);
  return true;
}
