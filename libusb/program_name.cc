#include "fwload.h"

const char PROGRAM_NAME[] = "fwload-libusb";
