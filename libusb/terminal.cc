// SPDX-License-Identifier: MIT
#include <unistd.h>

#include "fwload.h"

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }
