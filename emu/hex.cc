// SPDX-License-Identifier: MIT
#include "hex.h"

#include <cstdio>

// Writes two digits per byte, keeping the leading zero: 10 becomes "0a".
std::string hex(const std::vector<uint8_t> &bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  char two[3];
  for (const uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}
