#include "fwload.h"
#include "run.h"

const char PROGRAM_NAME[] = "fwload-libusb";

int main(int argc, char **argv) { return run_fwload(argc, argv); }
