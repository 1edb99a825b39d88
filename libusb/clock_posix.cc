// SPDX-License-Identifier: MIT
#include <time.h>

#include <cstdio>

#include "platform.h"

long long monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void utc_time_text(char (&text)[UTC_TIME_SIZE]) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  // Bounded, so the text always fits.
  const auto field = [](long value, unsigned limit) {
    return static_cast<unsigned>(value) % limit;
  };
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ",
           field(utc.tm_year + 1900L, 10000), field(utc.tm_mon + 1L, 100),
           field(utc.tm_mday, 100), field(utc.tm_hour, 100), field(utc.tm_min, 100),
           field(utc.tm_sec, 100), field(now.tv_nsec / 1000000, 1000));
}

double utc_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
