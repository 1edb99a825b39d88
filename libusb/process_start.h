// SPDX-License-Identifier: MIT
// What the program settles before anything else, so that what it writes
// goes where it should and a reader going away costs only its output.
#ifndef FWLOAD_LIBUSB_PROCESS_START_H
#define FWLOAD_LIBUSB_PROCESS_START_H

// Standard input, output and error that were closed at the start are
// opened on /dev/null, so that no file the run opens (the log) takes their
// place. SIGPIPE and SIGXFSZ are ignored: a write to a pipe whose reader
// has gone, or past a file size limit, fails as a write, and the boards in
// flight go on.
void settle_process();

#endif
