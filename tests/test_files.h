// SPDX-License-Identifier: MIT
// Small helpers the tests share: argument vectors and image files.
#ifndef FWLOAD_TESTS_TEST_FILES_H
#define FWLOAD_TESTS_TEST_FILES_H

#include <cstdio>
#include <string>
#include <vector>

// argv for a main-like call: one pointer per word, then null. The words
// stay owned by the caller.
inline std::vector<char *> arg_vector(std::vector<std::string> &words) {
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Writes `bytes` to `path` and returns the path.
inline std::string write_bytes(std::string path, const std::vector<unsigned char> &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f != nullptr) {
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  return path;
}

#endif
