// SPDX-License-Identifier: MIT
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <string>
#include <vector>

#include "device_properties.h"
#include "interface_path.h"
#include "match_dev.h"
#include "present_boards.h"
#include "system_calls.h"

namespace {

struct found_board {
  winusb_board b;
  bool composite;  // children seen: its paths are theirs
  // A composite board's path when no child lists one: the first started
  // child's, built.
  std::string built_child_path;
};

found_board &board_of(std::vector<found_board> *found, const std::string &instance_id,
                      const usb_id &row) {
  for (found_board &f : *found) {
    if (f.b.instance_id == instance_id) return f;
  }
  found->push_back({{instance_id, row, {}, {}, 0, false, "", 0}, false, ""});
  return found->back();
}

void add_child(HDEVINFO set, SP_DEVINFO_DATA *device, const char *id, const usb_id &row,
               std::vector<found_board> *found) {
  // The child's own ID when Windows names no parent.
  std::string parent = parent_instance_id(device->DevInst);
  found_board &f = board_of(found, parent.empty() ? id : parent, row);
  if (!f.composite) {
    // The parent is bound to the composite driver, which WinUSB cannot use:
    // only the children count.
    f.composite = true;
    f.b.paths.clear();
    f.b.ready = false;
  }
  // A child whose driver comes later has no interface yet.
  if (!device_started(device->DevInst)) return;
  f.b.ready = true;
  std::string path = winusb_interface_path(set, device, id);
  if (!path.empty()) {
    f.b.paths.push_back(path);
  } else if (f.built_child_path.empty()) {
    f.built_child_path = usb_device_path(id);
  }
}

void add_device(HDEVINFO set, SP_DEVINFO_DATA *device, const char *id, const usb_id &row,
                std::vector<found_board> *found) {
  found_board &f = board_of(found, id, row);
  f.b.locations = device_locations(set, device);
  f.b.arrival = device_arrival(set, device);
  // Only a serial Windows made up the ID in place of is asked of the hub.
  if (generated_id(id)) {
    f.b.hub_id = parent_instance_id(device->DevInst);
    f.b.hub_port = device_port(set, device);
  }
  if (!f.composite) {
    f.b.ready = device_started(device->DevInst);
    if (f.b.ready) f.b.paths = {usb_device_path(id)};
  }
}

}  // namespace

bool present_boards(std::vector<winusb_board> *boards) {
  const system_calls hold;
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
  for (found_board &f : found) {
    if (f.b.ready && f.b.paths.empty() && !f.built_child_path.empty()) {
      f.b.paths = {f.built_child_path};
    }
    boards->push_back(f.b);
  }
  return true;
}
