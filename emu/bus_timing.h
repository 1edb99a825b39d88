// SPDX-License-Identifier: MIT
// How long the wire needs for one transfer. Full speed: 12 Mbit/s, 64-byte
// bulk packets, at most 19 of them in a 1 ms frame. High speed: 480 Mbit/s,
// 512-byte packets, at most 13 in a 125 us microframe. A transfer occupies
// whole (micro)frames, and even an empty one needs one packet.
#ifndef FWLOAD_EMU_BUS_TIMING_H
#define FWLOAD_EMU_BUS_TIMING_H

#include <cstdint>

#include "device_desc.h"

int max_packet_size(usb_speed speed);

// Microseconds for a bulk transfer of `length` bytes; a control transfer
// adds its setup and status stages.
int64_t transfer_micros(usb_speed speed, int length, bool control);

// The bytes of a bulk transfer of `length` that have crossed the wire
// `elapsed` microseconds after it began: whole (micro)frames of packets.
int bytes_moved(usb_speed speed, int length, int64_t elapsed);

#endif
