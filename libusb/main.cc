// SPDX-License-Identifier: MIT
#include "process_start.h"
#include "run.h"

// Settles the standard descriptors and signals before run_fwload can open anything.
int main(int argc, char **argv) {
  settle_process();
  return run_fwload(argc, argv);
}
