// SPDX-License-Identifier: MIT
#include <windows.h>

#include "fwload.h"

namespace {

// A console answers GetConsoleMode; a pipe or a file does not.
bool is_console(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != FALSE;
}

}  // namespace

bool stderr_is_terminal() { return is_console(STD_ERROR_HANDLE); }

bool stdout_is_terminal() { return is_console(STD_OUTPUT_HANDLE); }

// The window's width, not the buffer's: the buffer is often far wider than
// what is shown, and a line wider than the window wraps there. Asked at
// each redraw: a resized console tells a program only through its input.
int terminal_width() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
