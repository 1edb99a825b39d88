// SPDX-License-Identifier: MIT
#include "number_text.h"

#include <cerrno>
#include <cstdlib>

bool parse_int(const std::string &text, int low, int high, int &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const long v = strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

bool parse_seconds(const std::string &text, double &value) {
  if (text.empty()) return false;
  char *end = nullptr;
  const double v = strtod(text.c_str(), &end);
  if (*end != '\0' || !(v >= 0) || v > 3600) return false;
  value = v;
  return true;
}
