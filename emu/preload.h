// SPDX-License-Identifier: MIT
// The emulator itself must run under the umockdev preload, or the testbed's
// device events never reach the command; the command runs behind our own
// layer in front of it (emu/layer/), which LD_PRELOAD names first.
#ifndef FWLOAD_EMU_PRELOAD_H
#define FWLOAD_EMU_PRELOAD_H

#include <string>

// The layer's library, beside this program.
std::string preload_layer_path();

// Whether LD_PRELOAD has the layer first and umockdev's preload after it.
bool preload_in_place();

// Returns when the preload is in place; otherwise re-executes this program
// with it, and returns only if that failed.
void ensure_preload(char **argv);

#endif
