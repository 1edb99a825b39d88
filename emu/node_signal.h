// SPDX-License-Identifier: MIT
// The device node as a FIFO whose writability tells the host that a request
// can be reaped, as a real usbfs node does; a regular file would always poll
// ready and keep libusb spinning while a transfer is pending.
#ifndef FWLOAD_EMU_NODE_SIGNAL_H
#define FWLOAD_EMU_NODE_SIGNAL_H

#include <string>

// Replaces the file at `path` with a FIFO of mode `mode`; returns our
// read-write end, non-blocking, initially not ready, or -1 (errno set).
int make_signal_node(const std::string &path, unsigned mode);

// Makes the node poll writable (ready) or not.
void set_node_ready(int fd, bool ready);

#endif
