// SPDX-License-Identifier: MIT
#include "fleet_end.h"

#include <cstdio>

#include "voice.h"

void count_task(fleet_tally *tally, const board_task &task) {
  if (task.outcome.result == RESULT_INTERRUPTED) {
    ++tally->interrupted;
  } else if (outcome_ok(task.outcome)) {
    ++tally->done;
  } else {
    ++tally->failed;
  }
  if (!task.logged) ++tally->unrecorded;
}

bool tally_clean(const fleet_tally &tally) {
  return tally.failed == 0 && tally.interrupted == 0 && tally.unrecorded == 0;
}

void print_summary(const flash_args &args, const fleet_tally &tally) {
  const char *done_name = args.mode == MODE_ERASE ? "erased" : "loaded";
  char line[96];
  if (tally.interrupted > 0) {
    snprintf(line, sizeof line, "summary: %d %s, %d failed, %d interrupted", tally.done,
             done_name, tally.failed, tally.interrupted);
  } else {
    snprintf(line, sizeof line, "summary: %d %s, %d failed", tally.done, done_name,
             tally.failed);
  }
  say(voice{"", nullptr, nullptr}, "%s", line);
}
