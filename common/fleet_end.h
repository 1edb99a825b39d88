// SPDX-License-Identifier: MIT
// How a run of many boards ends, --each and --watch alike: what its boards
// came to, and the summary.
#ifndef FWLOAD_COMMON_FLEET_END_H
#define FWLOAD_COMMON_FLEET_END_H

#include "args.h"
#include "board_task.h"

struct fleet_tally {
  int done;  // loaded, or erased in erase mode
  int failed;
  int interrupted;
  int unrecorded;  // boards whose record could not be written
};

// Counts a task whose run has ended.
void count_task(fleet_tally *tally, const board_task &task);

// No board failed or was interrupted, and every record was written.
bool tally_clean(const fleet_tally &tally);

// "summary: N loaded, M failed" (erased in erase mode), with the
// interrupted boards when there were any.
void print_summary(const flash_args &args, const fleet_tally &tally);

#endif
