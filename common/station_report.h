// SPDX-License-Identifier: MIT
// What a station tells those who watch it: the metrics file, rewritten at
// the start, as boards start and end, and at the stop; and the service
// manager, told when the watch is up, the counts as they change, the stop,
// and that the station's loop still turns.
#ifndef FWLOAD_COMMON_STATION_REPORT_H
#define FWLOAD_COMMON_STATION_REPORT_H

#include "board.h"
#include "board_run.h"
#include "metrics.h"

struct station_report {
  const char *metrics_path;  // null: no metrics file
  const flash_args *args;
  station_metrics metrics;
  bool changed;       // counts not yet told
  bool unwritten;     // counts not yet in the file
  bool write_failed;  // the last write failed, and was said so
  long long watchdog_every_ms;  // 0: no watchdog
  long long next_watchdog_ms;
};

// Sets the report up and writes the first metrics file. False (message
// printed) when that cannot be written: the station does not start.
bool start_station_report(station_report *r, const char *metrics_path, const board_job &job,
                          const board_filter &filter);

// The watch is set up: the station is ready.
void report_ready(station_report *r);

// A board has ended.
void report_board(station_report *r, const char *port, const board_outcome &outcome);

// Each turn of the station's loop: the boards in flight now; writes and
// tells what changed, and feeds the watchdog when it is due.
void report_turn(station_report *r, int in_flight);

// The first stop request.
void report_stopping(station_report *r);

// The station's end: the last metrics file.
void end_station_report(station_report *r);

#endif
