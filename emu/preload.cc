// SPDX-License-Identifier: MIT
#include "preload.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *UMOCKDEV = "libumockdev-preload.so";
constexpr const char *UMOCKDEV_FILE = "libumockdev-preload.so.0";
constexpr const char *LAYER_FILE = "libfwload-emu-preload.so";

std::vector<std::string> split(const std::string &list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find_first_of(": ", start), list.size());
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool is_layer(const std::string &item) {
  return item.size() >= strlen(LAYER_FILE) &&
         item.compare(item.size() - strlen(LAYER_FILE), std::string::npos, LAYER_FILE) == 0;
}

// The layer comes first, so that its open() and close() stand in front of
// umockdev's; umockdev's comes after it.
bool in_order(const std::vector<std::string> &items) {
  if (items.empty() || !is_layer(items.front())) return false;
  for (const std::string &item : items) {
    if (item.find(UMOCKDEV) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string preload_layer_path() {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return "";
  std::string path(exe, static_cast<size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + LAYER_FILE;
}

bool preload_in_place() {
  const char *current = getenv("LD_PRELOAD");
  return current != nullptr && in_order(split(current));
}

void ensure_preload(char **argv) {
  // umockdev_in_mock_environment() would cache its answer before the
  // testbed exists, so look at the variable itself.
  if (preload_in_place()) return;
  const std::string layer = preload_layer_path();
  if (layer.empty() || access(layer.c_str(), R_OK) != 0) return;
  const char *current = getenv("LD_PRELOAD");
  std::string preload = layer;
  bool has_umockdev = false;
  for (const std::string &item : split(current != nullptr ? current : "")) {
    if (is_layer(item)) continue;
    has_umockdev = has_umockdev || item.find(UMOCKDEV) != std::string::npos;
    preload += ":" + item;
  }
  if (!has_umockdev) preload += std::string(":") + UMOCKDEV_FILE;
  setenv("LD_PRELOAD", preload.c_str(), 1);
  // A sanitised build would otherwise refuse to start behind the preload.
  const char *asan = getenv("ASAN_OPTIONS");
  std::string asan_options = "verify_asan_link_order=0";
  if (asan != nullptr && *asan != '\0') {
    asan_options = std::string(asan) + ":" + asan_options;
  }
  setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
  execv("/proc/self/exe", argv);
}
