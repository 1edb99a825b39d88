// SPDX-License-Identifier: MIT
#include "e2e_log.h"

#include <gtest/gtest.h>

#include <sstream>

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<record> read_log(const std::string &dir, const std::string &log) {
  const run_result r = run_program(dir, {"/usr/bin/python3", JSONL_FIELDS, log});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<record> records;
  for (const std::string &line : lines_of(r.out)) {
    record fields;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) {
      const size_t eq = field.find('=');
      fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    records.push_back(fields);
  }
  return records;
}

std::string sha256_of(const std::string &dir, const std::string &path) {
  const run_result r = run_program(dir, {"/usr/bin/sha256sum", path});
  return r.out.substr(0, 64);
}

std::map<std::string, std::vector<std::string>> lines_by_board(const std::string &err) {
  std::map<std::string, std::vector<std::string>> boards;
  for (const std::string &line : lines_of(err)) {
    const size_t end = line[0] == '[' ? line.find("] ") : std::string::npos;
    if (end == std::string::npos) {
      boards[""].push_back(line);
    } else {
      boards[line.substr(0, end + 1)].push_back(line.substr(end + 2));
    }
  }
  return boards;
}

