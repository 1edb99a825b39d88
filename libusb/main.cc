// SPDX-License-Identifier: MIT
#include "run.h"

int main(int argc, char **argv) { return run_fwload(argc, argv); }
