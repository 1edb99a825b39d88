// SPDX-License-Identifier: MIT
#include <windows.h>

#include "fwload.h"

// A console answers GetConsoleMode; a pipe or a file does not.
bool stderr_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}
