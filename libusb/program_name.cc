// SPDX-License-Identifier: MIT
#include "fwload.h"

const char PROGRAM_NAME[] = "fwload-libusb";
