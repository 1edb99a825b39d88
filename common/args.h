// SPDX-License-Identifier: MIT
// The command line: an image file or the word "erase", then optionally "all"
// (second place only), then optionally a serial.
#ifndef FWLOAD_COMMON_ARGS_H
#define FWLOAD_COMMON_ARGS_H

enum flash_mode { MODE_FLASH, MODE_ERASE };

struct flash_args {
  flash_mode mode;
  const char *firmware_path;  // flash mode only; points into argv
  bool erase_all;
  const char *serial;  // null when none was given; points into argv
};

// Requires argc >= 2; arguments after the serial are ignored.
flash_args parse_args(int argc, char **argv);

#endif
