// SPDX-License-Identifier: MIT
// fwload-emu [--device DEVICE]... [--devices-from FILE]... [--report FILE]
//            [--timing] [--] COMMAND...
#ifndef FWLOAD_EMU_CLI_H
#define FWLOAD_EMU_CLI_H

#include <string>
#include <vector>

#include "device_desc.h"

struct emu_options {
  std::vector<device_desc> devices;  // in bus order
  std::string report_path;           // empty: no report
  bool timing = false;
  bool help = false;
  char **command = nullptr;  // null-terminated, points into argv
};

struct cli_result {
  bool ok;
  emu_options options;
  std::string error;
};

cli_result parse_cli(int argc, char **argv);

extern const char *const USAGE;

#endif
