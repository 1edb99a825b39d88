// SPDX-License-Identifier: MIT
#include "args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

struct args_case {
  std::vector<std::string> argv;  // after the program name
  flash_mode mode;
  bool erase_all;
  const char *serial;  // null: none
};

class ParseArgs : public testing::TestWithParam<args_case> {};

TEST_P(ParseArgs, ModeEraseAllAndSerial) {
  const args_case &c = GetParam();
  std::vector<std::string> words = {"fwload"};
  words.insert(words.end(), c.argv.begin(), c.argv.end());
  std::vector<char *> argv = arg_vector(words);

  const flash_args args = parse_args(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(args.mode, c.mode);
  EXPECT_EQ(args.erase_all, c.erase_all);
  if (c.mode == MODE_FLASH) {
    EXPECT_STREQ(args.firmware_path, c.argv[0].c_str());
  } else {
    EXPECT_EQ(args.firmware_path, nullptr);
  }
  if (c.serial == nullptr) {
    EXPECT_EQ(args.serial, nullptr);
  } else {
    ASSERT_NE(args.serial, nullptr);
    EXPECT_STREQ(args.serial, c.serial);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseArgs,
    testing::Values(
        args_case{{"fw.bin"}, MODE_FLASH, false, nullptr},
        args_case{{"erase"}, MODE_ERASE, false, nullptr},
        args_case{{"erase", "all"}, MODE_ERASE, true, nullptr},
        args_case{{"erase", "all", "SN1"}, MODE_ERASE, true, "SN1"},
        args_case{{"erase", "SN1"}, MODE_ERASE, false, "SN1"},
        args_case{{"fw.bin", "all"}, MODE_FLASH, true, nullptr},
        args_case{{"fw.bin", "SN1"}, MODE_FLASH, false, "SN1"},
        args_case{{"fw.bin", "all", "SN1"}, MODE_FLASH, true, "SN1"},
        // "all" counts only in second place; later words are ignored.
        args_case{{"fw.bin", "SN1", "all"}, MODE_FLASH, false, "SN1"},
        args_case{{"fw.bin", "all", "SN1", "extra"}, MODE_FLASH, true, "SN1"},
        // Exact, case-sensitive words.
        args_case{{"fw.bin", "ALL"}, MODE_FLASH, false, "ALL"},
        args_case{{"ERASE"}, MODE_FLASH, false, nullptr},
        args_case{{"./erase"}, MODE_FLASH, false, nullptr},
        args_case{{"fw.bin", ""}, MODE_FLASH, false, ""}),
    [](const testing::TestParamInfo<args_case> &info) { return "Case" + std::to_string(info.index); });

}  // namespace
