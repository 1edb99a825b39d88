// SPDX-License-Identifier: MIT
// The emulator itself must run under the umockdev preload, or the testbed's
// device events never reach the command.
#ifndef FWLOAD_EMU_PRELOAD_H
#define FWLOAD_EMU_PRELOAD_H

// Returns when the preload is in place; otherwise re-executes this program
// with it, and returns only if that failed.
void ensure_preload(char **argv);

#endif
