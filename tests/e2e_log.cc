// SPDX-License-Identifier: MIT
#include "e2e_log.h"

#include <gtest/gtest.h>

#include <sstream>

// Runs python3 and sha256sum through run_program and takes fields or a digest from their output,
// while text_of reads a file directly.
std::vector<record> read_log(const std::string &dir, const std::string &log) {
  const run_result r = run_program(dir, {"/usr/bin/python3", JSONL_FIELDS, log});
  EXPECT_EQ(r.status, 0) << r.err;
  return log_fields(r.out);
}

std::string text_of(const std::string &path) {
  const std::vector<uint8_t> bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

std::string sha256_of(const std::string &dir, const std::string &path) {
  const run_result r = run_program(dir, {"/usr/bin/sha256sum", path});
  // The digest is the first 64 characters; the file name follows.
  return r.out.substr(0, 64);
}
