// SPDX-License-Identifier: MIT
// A directory of its own for one unit test, removed with all in it.
#ifndef FWLOAD_TESTS_TEMP_DIR_H
#define FWLOAD_TESTS_TEMP_DIR_H

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

// The directory named after `prefix` for this build tree's test binary,
// made if need be: the same test of another build tree may run at the same
// time, and a death test's child, a new run of the same binary, must find
// its parent's directory.
inline std::filesystem::path tree_dir(const std::string &prefix) {
  std::error_code ec;
  const std::string binary = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  char tag[32];
  snprintf(tag, sizeof tag, "-%zx", std::hash<std::string>{}(binary));
  std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + tag);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

struct temp_dir {
  std::string path;
  temp_dir() {
    char name[] = "/tmp/fwload-unit-XXXXXX";
    path = mkdtemp(name) != nullptr ? name : "";
  }
  ~temp_dir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
};

#endif
