// SPDX-License-Identifier: MIT
// The core's own short waits: a board listed before it can be opened, a
// boot watched for.
#ifndef FWLOAD_COMMON_PAUSE_H
#define FWLOAD_COMMON_PAUSE_H

// Sleeps the calling thread for about `ms` milliseconds.
void pause_ms(int ms);

#endif
