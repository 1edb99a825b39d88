// SPDX-License-Identifier: MIT
// Names table-driven cases by their `why`: "device arrives during the pause"
// runs as DeviceArrivesDuringThePause, and prints as its text on failure.
#ifndef FWLOAD_TESTS_WINUSB_CASE_NAME_H
#define FWLOAD_TESTS_WINUSB_CASE_NAME_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Case>
std::string case_name(const testing::TestParamInfo<Case> &info) {
  std::string name;
  bool word_start = true;
  for (const char *c = info.param.why; *c != '\0'; ++c) {
    const unsigned char ch = static_cast<unsigned char>(*c);
    if (std::isalnum(ch) == 0) {
      word_start = true;
      continue;
    }
    name += static_cast<char>(word_start ? std::toupper(ch) : ch);
    word_start = false;
  }
  return name;
}

#endif
