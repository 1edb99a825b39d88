// SPDX-License-Identifier: MIT
// The clocks of the Windows program.
#include <windows.h>

#include <cstdio>

#include "platform.h"

long long monotonic_ms() { return static_cast<long long>(GetTickCount64()); }

void utc_time_text(char (&text)[UTC_TIME_SIZE]) {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", now.wYear, now.wMonth,
           now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

double utc_seconds() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // 100 ns steps since 1601.
  const unsigned long long steps =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  constexpr unsigned long long STEPS_TO_1970 = 116444736000000000ULL;
  return static_cast<double>(steps - STEPS_TO_1970) / 1e7;
}
