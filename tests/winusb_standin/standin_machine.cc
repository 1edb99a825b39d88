// SPDX-License-Identifier: MIT
#include "standin_machine.h"

#include <cctype>
#include <cstdint>
#include <mutex>
#include <thread>

standin_machine standin;

namespace {

// Recursive: a call may use another's helpers, and a test that holds the
// machine may call in.
std::recursive_mutex machine_mutex;

// Windows keeps the last error per thread.
thread_local DWORD thread_error = 0;

}  // namespace

standin_lock::standin_lock() { machine_mutex.lock(); }
standin_lock::~standin_lock() { machine_mutex.unlock(); }

void standin_error(DWORD code) {
  standin.last_error = code;
  thread_error = code;
}

DWORD GetLastError(void) { return thread_error; }

bool standin_console_event(DWORD event) {
  std::vector<PHANDLER_ROUTINE> handlers;
  {
    const standin_lock hold;
    handlers = standin.console_handlers;
  }
  bool taken = false;
  std::thread delivery([&] {
    for (auto h = handlers.rbegin(); h != handlers.rend() && !taken; ++h) taken = (*h)(event) != FALSE;
  });
  delivery.join();
  return taken;
}

HANDLE standin_new_handle() {
  // Small odd numbers: no real address, and never -1 or 0.
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x1001 + 2 * standin.handles_made++));
}

namespace {

std::string upper(std::string text) {
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Windows names a device file in "\\?\" or "\\.\" alike.
std::string without_prefix(const std::string &path) {
  if (path.size() >= 4 && path.compare(0, 2, "\\\\") == 0 &&
      (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    return path.substr(4);
  }
  return path;
}

}  // namespace

std::string standin_instance_id(std::size_t index) {
  return upper(standin.devices[index].instance_id);
}

std::vector<standin_interface_path> standin_interfaces(std::size_t index) {
  const standin_device &device = standin.devices[index];
  std::string stem = "\\\\?\\" + standin_instance_id(index);
  for (std::size_t i = 4; i < stem.size(); ++i) {
    if (stem[i] == '\\') stem[i] = '#';
  }
  std::vector<standin_interface_path> out;
  if (device.parent < 0) {
    out.push_back({USB_DEVICE_INTERFACE_GUID, stem + "#" + USB_DEVICE_INTERFACE_GUID});
  }
  for (const std::string &guid : device.interface_guids) {
    out.push_back({lower(guid), stem + "#" + lower(guid)});
  }
  return out;
}

int standin_device_of_path(const std::string &path) {
  const std::string wanted = upper(without_prefix(path));
  for (std::size_t i = 0; i < standin.devices.size(); ++i) {
    for (const standin_interface_path &p : standin_interfaces(i)) {
      if (upper(without_prefix(p.path)) == wanted) return static_cast<int>(i);
    }
  }
  return -1;
}
