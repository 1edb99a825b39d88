// SPDX-License-Identifier: MIT
// The emulators' event triggers: plug-ins and departures sequenced by what
// the program does on the bus, not by the clock.
#include <gtest/gtest.h>

#include "e2e_support.h"
