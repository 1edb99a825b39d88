// SPDX-License-Identifier: MIT
// WinUSB on the stand-in machine: one interface per open file, pipes whose
// only policy is the transfer timeout, writes answered as the test scripted
// them, and the device and serial-string descriptors.
#include "winusb.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "standin_machine.h"

namespace {

constexpr UCHAR DEVICE_DESCRIPTOR = 0x01;
constexpr UCHAR STRING_DESCRIPTOR = 0x03;
constexpr UCHAR SERIAL_INDEX = 3;
constexpr USHORT US_ENGLISH = 0x0409;

bool has_children(std::size_t index) {
  for (const standin_device &d : standin.devices) {
    if (d.parent == static_cast<int>(index)) return true;
  }
  return false;
}

unsigned hex_after(const std::string &id, const char *label) {
  const std::size_t at = id.find(label);
  if (at == std::string::npos) return 0;
  return static_cast<unsigned>(strtoul(id.substr(at + strlen(label), 4).c_str(), nullptr, 16));
}

// What the device answers to a descriptor request; false: it stalls.
bool descriptor(const standin_device &device, UCHAR type, UCHAR index, USHORT language,
                std::vector<unsigned char> *out) {
  const bool has_serial = !device.serial_string.empty();
  if (type == DEVICE_DESCRIPTOR && index == 0) {
    const unsigned vid = hex_after(device.instance_id, "VID_");
    const unsigned pid = hex_after(device.instance_id, "PID_");
    *out = {18, DEVICE_DESCRIPTOR, 0x00, 0x02, 0, 0, 0, 64,
            static_cast<unsigned char>(vid), static_cast<unsigned char>(vid >> 8),
            static_cast<unsigned char>(pid), static_cast<unsigned char>(pid >> 8),
            0x00, 0x01, 0, 0, has_serial ? SERIAL_INDEX : UCHAR{0}, 1};
    return true;
  }
  if (type != STRING_DESCRIPTOR || !has_serial) return false;
  if (index == 0 && language == 0) {
    *out = {4, STRING_DESCRIPTOR, US_ENGLISH & 0xFF, US_ENGLISH >> 8};
    return true;
  }
  if (index != SERIAL_INDEX || language != US_ENGLISH) return false;
  *out = {static_cast<unsigned char>(2 + 2 * device.serial_string.size()), STRING_DESCRIPTOR};
  for (const char c : device.serial_string) {
    out->push_back(static_cast<unsigned char>(c));
    out->push_back(0);
  }
  return true;
}

standin_interface *find_interface(WINUSB_INTERFACE_HANDLE handle) {
  const auto found = standin.interfaces.find(handle);
  if (found != standin.interfaces.end()) return &found->second;
  ++standin.foreign_handles;
  standin_error(ERROR_INVALID_HANDLE);
  return nullptr;
}

}  // namespace

BOOL WinUsb_Initialize(HANDLE DeviceHandle,
                       PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  const standin_lock hold;
  standin.initialized.push_back(DeviceHandle);
  const auto file = standin.files.find(DeviceHandle);
  if (file == standin.files.end()) {
    ++standin.foreign_handles;
    standin_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // WinUSB works on overlapped files only.
  if ((file->second.flags & FILE_FLAG_OVERLAPPED) == 0 || InterfaceHandle == nullptr) {
    standin_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A composite device is bound to the composite driver; only its children
  // can be WinUSB's.
  if (standin.not_winusb || has_children(file->second.device)) {
    standin_error(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const WINUSB_INTERFACE_HANDLE handle = standin_new_handle();
  standin.interfaces[handle] = standin_interface{DeviceHandle, {}};
  *InterfaceHandle = handle;
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  const standin_lock hold;
  if (find_interface(InterfaceHandle) == nullptr) return FALSE;
  standin.interfaces.erase(InterfaceHandle);
  ++standin.interfaces_freed;
  return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                          ULONG PolicyType, ULONG ValueLength, PVOID Value) {
  const standin_lock hold;
  standin_interface *iface = find_interface(InterfaceHandle);
  if (iface == nullptr) return FALSE;
  const ULONG value = ValueLength == sizeof(ULONG) && Value != nullptr
                          ? *static_cast<ULONG *>(Value)
                          : 0;
  standin.policies.push_back({PipeID, PolicyType, ValueLength, value});
  if (standin.pipe_policy_fails) {
    standin_error(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (PolicyType != PIPE_TRANSFER_TIMEOUT || ValueLength != sizeof(ULONG) ||
      Value == nullptr) {
    standin_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  iface->pipe_timeouts[PipeID] = value;
  return TRUE;
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                      PUCHAR Buffer, ULONG BufferLength,
                      PULONG LengthTransferred, LPOVERLAPPED Overlapped) {
  const standin_lock hold;
  standin_interface *iface = find_interface(InterfaceHandle);
  if (iface == nullptr) return FALSE;
  const auto timeout = iface->pipe_timeouts.find(PipeID);
  const ULONG timeout_ms = timeout != iface->pipe_timeouts.end() ? timeout->second : 0;
  standin_device &device = standin.devices[standin.files.at(iface->file).device];
  standin.writes.push_back({device.instance_id, PipeID, {Buffer, Buffer + BufferLength},
                            timeout_ms, Overlapped != nullptr});

  std::deque<standin_write_answer> &answers =
      device.write_answers.empty() ? standin.write_answers : device.write_answers;
  standin_write_answer answer;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  const ULONG taken = answer.count < 0 || static_cast<ULONG>(answer.count) > BufferLength
                          ? BufferLength
                          : static_cast<ULONG>(answer.count);
  if (answer.stalls) {
    if (timeout_ms == 0) {
      // Would never return; the count is left as it was.
      ++standin.endless_writes;
      standin_error(ERROR_GEN_FAILURE);
      return FALSE;
    }
    *LengthTransferred = taken;
    standin_error(ERROR_SEM_TIMEOUT);
    return FALSE;
  }
  *LengthTransferred = taken;
  return TRUE;
}

BOOL WinUsb_GetDescriptor(WINUSB_INTERFACE_HANDLE InterfaceHandle,
                          UCHAR DescriptorType, UCHAR Index, USHORT LanguageID,
                          PUCHAR Buffer, ULONG BufferLength,
                          PULONG LengthTransferred) {
  const standin_lock hold;
  standin_interface *iface = find_interface(InterfaceHandle);
  if (iface == nullptr) return FALSE;
  if (Buffer == nullptr || LengthTransferred == nullptr) {
    standin_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto file = standin.files.find(iface->file);
  if (file == standin.files.end()) {
    ++standin.foreign_handles;
    standin_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The descriptors are the whole device's, also through a child.
  const standin_device *device = &standin.devices[file->second.device];
  if (device->parent >= 0) device = &standin.devices[static_cast<std::size_t>(device->parent)];
  std::vector<unsigned char> answer;
  if (!descriptor(*device, DescriptorType, Index, LanguageID, &answer)) {
    standin_error(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const ULONG count = answer.size() < BufferLength ? static_cast<ULONG>(answer.size()) : BufferLength;
  memcpy(Buffer, answer.data(), count);
  *LengthTransferred = count;
  return TRUE;
}
