// WinUSB on the stand-in machine: one interface per open file, pipes whose
// only policy is the transfer timeout, and writes answered as the test
// scripted them.
#include "winusb.h"

#include "standin_machine.h"

namespace {

standin_interface *find_interface(WINUSB_INTERFACE_HANDLE handle) {
  const auto found = standin.interfaces.find(handle);
  if (found != standin.interfaces.end()) return &found->second;
  ++standin.foreign_handles;
  standin.last_error = ERROR_INVALID_HANDLE;
  return nullptr;
}

}  // namespace

BOOL WinUsb_Initialize(HANDLE DeviceHandle,
                       PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
  standin.initialized.push_back(DeviceHandle);
  const auto file = standin.files.find(DeviceHandle);
  if (file == standin.files.end()) {
    ++standin.foreign_handles;
    standin.last_error = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  // WinUSB works on overlapped files only.
  if ((file->second & FILE_FLAG_OVERLAPPED) == 0 || InterfaceHandle == nullptr) {
    standin.last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  if (standin.not_winusb) {
    standin.last_error = ERROR_GEN_FAILURE;
    return FALSE;
  }
  const WINUSB_INTERFACE_HANDLE handle = standin_new_handle();
  standin.interfaces[handle] = standin_interface{DeviceHandle, {}};
  *InterfaceHandle = handle;
  return TRUE;
}

BOOL WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
  if (find_interface(InterfaceHandle) == nullptr) return FALSE;
  standin.interfaces.erase(InterfaceHandle);
  ++standin.interfaces_freed;
  return TRUE;
}

BOOL WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                          ULONG PolicyType, ULONG ValueLength, PVOID Value) {
  standin_interface *iface = find_interface(InterfaceHandle);
  if (iface == nullptr) return FALSE;
  const ULONG value = ValueLength == sizeof(ULONG) && Value != nullptr
                          ? *static_cast<ULONG *>(Value)
                          : 0;
  standin.policies.push_back({PipeID, PolicyType, ValueLength, value});
  if (PolicyType != PIPE_TRANSFER_TIMEOUT || ValueLength != sizeof(ULONG) ||
      Value == nullptr) {
    standin.last_error = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  iface->pipe_timeouts[PipeID] = value;
  return TRUE;
}

BOOL WinUsb_WritePipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID,
                      PUCHAR Buffer, ULONG BufferLength,
                      PULONG LengthTransferred, LPOVERLAPPED Overlapped) {
  standin_interface *iface = find_interface(InterfaceHandle);
  if (iface == nullptr) return FALSE;
  const auto timeout = iface->pipe_timeouts.find(PipeID);
  const ULONG timeout_ms = timeout != iface->pipe_timeouts.end() ? timeout->second : 0;
  standin.writes.push_back({PipeID, {Buffer, Buffer + BufferLength}, timeout_ms,
                            Overlapped != nullptr});

  standin_write_answer answer;
  if (!standin.write_answers.empty()) {
    answer = standin.write_answers.front();
    standin.write_answers.pop_front();
  }
  const ULONG taken = answer.count < 0 || static_cast<ULONG>(answer.count) > BufferLength
                          ? BufferLength
                          : static_cast<ULONG>(answer.count);
  if (answer.stalls) {
    if (timeout_ms == 0) {
      // Would never return; the count is left as it was.
      ++standin.endless_writes;
      standin.last_error = ERROR_GEN_FAILURE;
      return FALSE;
    }
    *LengthTransferred = taken;
    standin.last_error = ERROR_SEM_TIMEOUT;
    return FALSE;
  }
  *LengthTransferred = taken;
  return TRUE;
}
