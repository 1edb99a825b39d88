// SPDX-License-Identifier: MIT
#include "bus_timing.h"

namespace {

struct bus_rate {
  int packet_bytes;
  int packets_per_frame;
  int64_t frame_micros;
};

bus_rate rate_of(usb_speed speed) {
  if (speed == SPEED_HIGH) return {512, 13, 125};
  return {64, 19, 1000};
}

}  // namespace

int max_packet_size(usb_speed speed) { return rate_of(speed).packet_bytes; }

int64_t transfer_micros(usb_speed speed, int length, bool control) {
  const bus_rate rate = rate_of(speed);
  int64_t packets = (length + rate.packet_bytes - 1) / rate.packet_bytes;
  if (packets == 0) packets = 1;
  if (control) packets += 2;
  const int64_t frames =
      (packets + rate.packets_per_frame - 1) / rate.packets_per_frame;
  return frames * rate.frame_micros;
}

int bytes_moved(usb_speed speed, int length, int64_t elapsed) {
  const bus_rate rate = rate_of(speed);
  const int64_t frames = elapsed < 0 ? 0 : elapsed / rate.frame_micros;
  const int64_t moved = frames * rate.packets_per_frame * rate.packet_bytes;
  return moved < length ? static_cast<int>(moved) : length;
}
