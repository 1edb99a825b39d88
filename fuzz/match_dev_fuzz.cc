// SPDX-License-Identifier: MIT
// Instance-ID text and serial of any shape: matching never reads past
// either text, a serial matches only as the ID's whole last segment (ASCII
// case aside, and never a segment Windows made up, which holds '&'), and the
// interface path is always terminated, at most 255 characters, and free of
// backslashes after its "\\.\" prefix.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "match_dev.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

std::string ascii_upper(std::string text) {
  for (char &c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

// Input: the instance ID, then optionally a NUL and the serial.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string input(reinterpret_cast<const char *>(data), size);
  const size_t cut = input.find('\0');
  std::string id = input.substr(0, cut);
  if (id.size() >= INSTANCE_ID_SIZE) id.resize(INSTANCE_ID_SIZE - 1);
  const bool has_serial = cut != std::string::npos;
  const std::string serial = has_serial ? input.substr(cut + 1).c_str() : "";

  const int any = match_dev(id.c_str(), nullptr);
  check(any == 0 || any == 1);
  if (has_serial) {
    const int chosen = match_dev(id.c_str(), serial.c_str());
    check(chosen == 0 || chosen == 1);
    const size_t slash = id.rfind('\\');
    const std::string last = slash == std::string::npos ? id : id.substr(slash + 1);
    // Chosen by serial exactly when it is a bootloader and the serial is its
    // whole last segment.
    const bool same = last.find('&') == std::string::npos && ascii_upper(last) == ascii_upper(serial);
    check(chosen == (any == 1 && same ? 1 : 0));
  }

  char path[DEVICE_PATH_SIZE];
  memset(path, 'x', sizeof path);
  device_path(id.c_str(), path);
  const size_t length = strnlen(path, sizeof path);
  check(length < sizeof path);
  check(strncmp(path, "\\\\.\\", 4) == 0 || length < 4);
  check(strchr(path + 4, '\\') == nullptr);
  return 0;
}
