// SPDX-License-Identifier: MIT
// Argument vectors of any shape: the parse never reads past argv, and what
// it returns always points at the words it was given.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Words are separated by NUL bytes; the program name comes first.
  std::vector<std::string> words = {"fwload"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 8; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  words.push_back(word);
  std::vector<char *> argv;
  argv.reserve(words.size() + 1);
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  const flash_args args = parse_args(argc, argv.data());
  const bool erase = strcmp(argv[1], "erase") == 0;
  if ((args.mode == MODE_ERASE) != erase) abort();
  if (erase ? args.firmware_path != nullptr : args.firmware_path != argv[1]) abort();
  // "all" counts in second place only, and the serial is the word after
  // the optional "all", never a later one.
  const bool all = argc >= 3 && strcmp(argv[2], "all") == 0;
  if (args.erase_all != all) abort();
  const int serial_at = all ? 3 : 2;
  const char *serial = argc > serial_at ? argv[serial_at] : nullptr;
  if (args.serial != serial) abort();
  return 0;
}
