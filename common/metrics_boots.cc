// SPDX-License-Identifier: MIT
// The boots a station watched, by outcome: a board that loaded but did not
// come back as its application shows here, not in the boards' results.
#include <string>

#include "metrics.h"

void count_metrics_boot(station_metrics *m, const boot_report &boot) {
  if (boot.outcome == BOOT_UNWATCHED) return;
  ++m->boots[boot.outcome - BOOT_CONFIRMED];
}

void boots_text(const station_metrics &m, std::string &out) {
  if (!m.boots_watched) return;
  out += "# HELP fwload_boots_total Loaded boards by what they did next: back as the "
         "application, or not.\n# TYPE fwload_boots_total counter\n";
  for (int i = 0; i < BOOT_OUTCOMES; ++i) {
    out += "fwload_boots_total{outcome=\"";
    out += boot_name(static_cast<boot_outcome>(BOOT_CONFIRMED + i));
    out += "\"} " + std::to_string(m.boots[i]) + '\n';
  }
}
