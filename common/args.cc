// SPDX-License-Identifier: MIT
#include "args.h"

#include <cstring>

flash_args parse_args(int argc, char **argv) {
  flash_args args{};
  const char *first = argv[1];
  // Any other word, even "Erase", is taken as the image path.
  args.mode = strcmp(first, "erase") == 0 ? MODE_ERASE : MODE_FLASH;
  args.firmware_path = args.mode == MODE_FLASH ? first : nullptr;
  if (argc >= 3) {
    // Only this place is tested: "erase S1 all" gives serial S1 and leaves erase_all false.
    if (strcmp(argv[2], "all") == 0) {
      args.erase_all = true;
      args.serial = argc >= 4 ? argv[3] : nullptr;
    } else {
      args.serial = argv[2];
    }
  }
  return args;
}
