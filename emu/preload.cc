// SPDX-License-Identifier: MIT
#include "preload.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *PRELOAD = "libumockdev-preload.so.0";

}  // namespace

void ensure_preload(char **argv) {
  const char *current = getenv("LD_PRELOAD");
  // umockdev_in_mock_environment() would cache its answer before the
  // testbed exists, so look at the variable itself.
  if (current != nullptr && strstr(current, "libumockdev-preload.so")) return;
  std::string preload = PRELOAD;
  if (current != nullptr && *current != '\0') {
    preload = std::string(current) + ":" + PRELOAD;
  }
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
