// SPDX-License-Identifier: MIT
// Files and the pause of the stand-in machine. Only registered device
// interfaces of present devices open, and not those the test made
// unopenable; a pause is recorded, not slept.
#include "windows.h"

#include <functional>

#include "standin_machine.h"

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  const standin_lock hold;
  const std::string path = lpFileName != nullptr ? lpFileName : "";
  standin.opens.push_back({path, dwDesiredAccess, dwShareMode,
                           lpSecurityAttributes != nullptr,
                           dwCreationDisposition, dwFlagsAndAttributes,
                           hTemplateFile != nullptr});
  const int device = lpFileName != nullptr ? standin_device_of_path(path) : -1;
  if (device < 0 || standin.unopenable_paths.count(path) != 0) {
    standin_error(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (standin.denied_paths.count(path) != 0) {
    standin_error(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file = standin_new_handle();
  standin.files[file] = {dwFlagsAndAttributes, static_cast<std::size_t>(device)};
  return file;
}

BOOL CloseHandle(HANDLE hObject) {
  const standin_lock hold;
  if (standin.files.erase(hObject) == 0) {
    ++standin.foreign_handles;
    standin_error(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ++standin.files_closed;
  return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
  std::function<void(std::size_t)> hook;
  std::size_t count = 0;
  {
    const standin_lock hold;
    standin.sleeps.push_back(dwMilliseconds);
    standin.devices.insert(standin.devices.end(), standin.arriving.begin(),
                           standin.arriving.end());
    standin.arriving.clear();
    hook = standin.on_sleep;
    count = standin.sleeps.size();
  }
  if (hook) hook(count);
}

// The stand-in machine has no console: its standard streams are files.
HANDLE GetStdHandle(DWORD nStdHandle) {
  const standin_lock hold;
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(nStdHandle));
}

BOOL GetConsoleMode(HANDLE hConsoleHandle, DWORD *lpMode) {
  const standin_lock hold;
  (void)hConsoleHandle;
  if (lpMode != nullptr) *lpMode = 0;
  return FALSE;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  const standin_lock hold;
  // Only the program's own handlers; ignoring Ctrl-C (no routine) is not
  // modelled.
  if (HandlerRoutine == nullptr || Add == FALSE) {
    standin_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  standin.console_handlers.push_back(HandlerRoutine);
  return TRUE;
}
