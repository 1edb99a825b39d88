// SPDX-License-Identifier: MIT
// The boots a station watched, by outcome: a board that loaded but did not
// come back as its application shows here, not in the boards' results.
#include "metrics.h"

void count_metrics_boot(station_metrics *m, const boot_report &boot) {
  if (boot.outcome == BOOT_UNWATCHED) return;
  ++m->boots[boot.outcome - BOOT_CONFIRMED];
}

void boots_text(const station_metrics &m, text_buffer *out) {
  if (!m.boots_watched) return;
  text_add(out,
           "# HELP fwload_boots_total Loaded boards by what they did next: back as the "
           "application, or not.\n# TYPE fwload_boots_total counter\n");
  for (int i = 0; i < BOOT_OUTCOMES; ++i) {
    text_add(out, "fwload_boots_total{outcome=\"");
    text_add(out, boot_name(static_cast<boot_outcome>(BOOT_CONFIRMED + i)));
    text_add(out, "\"} ");
    text_add_count(out, m.boots[i]);
    text_add_char(out, '\n');
  }
}
