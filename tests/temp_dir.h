// SPDX-License-Identifier: MIT
// A directory of its own for one unit test, removed with all in it.
#ifndef FWLOAD_TESTS_TEMP_DIR_H
#define FWLOAD_TESTS_TEMP_DIR_H

#include <stdlib.h>

#include <filesystem>
#include <string>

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
