// SPDX-License-Identifier: MIT
// One run from command line to exit status, shared by both programs; each
// program's entry calls it with its own transport linked in.
#ifndef FWLOAD_COMMON_RUN_H
#define FWLOAD_COMMON_RUN_H

// Returns the exit status: 0 when the dialogue reached its end, else 1.
int run_fwload(int argc, char **argv);

#endif
