// SPDX-License-Identifier: MIT
// Reading what runs of many boards print: their lines by board, and the
// records of a log as tests/jsonl_fields.py prints them. Shared by the
// suites of both programs.
#ifndef FWLOAD_TESTS_BOARD_LINES_H
#define FWLOAD_TESTS_BOARD_LINES_H

#include <map>
#include <sstream>
#include <string>
#include <vector>

// The lines of a text, without their newlines.
inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The lines of each board, by their "[PORT SERIAL]" prefix, in order; the
// lines without a prefix under "".
inline std::map<std::string, std::vector<std::string>> lines_by_board(const std::string &err) {
  std::map<std::string, std::vector<std::string>> boards;
  for (const std::string &line : lines_of(err)) {
    const size_t end = !line.empty() && line[0] == '[' ? line.find("] ") : std::string::npos;
    if (end == std::string::npos) {
      boards[""].push_back(line);
    } else {
      boards[line.substr(0, end + 1)].push_back(line.substr(end + 2));
    }
  }
  return boards;
}

// The records in the log reader's output: one line a record, key=value
// fields separated by tabs.
inline std::vector<std::map<std::string, std::string>> log_fields(const std::string &out) {
  std::vector<std::map<std::string, std::string>> records;
  for (const std::string &line : lines_of(out)) {
    std::map<std::string, std::string> fields;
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

#endif
