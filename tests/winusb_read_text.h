// SPDX-License-Identifier: MIT
// The whole of a file, for the checks of fwload-winusb on every system
// (Windows' own too): no test framework, only the C library.
#ifndef FWLOAD_TESTS_WINUSB_READ_TEXT_H
#define FWLOAD_TESTS_WINUSB_READ_TEXT_H

#include <cstdio>
#include <string>

// Its bytes; empty when it cannot be read.
inline std::string read_text(const std::string &path) {
  std::string text;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  return text;
}

#endif
