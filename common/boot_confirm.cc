// SPDX-License-Identifier: MIT
#include "boot_confirm.h"

#include <cstdio>

#include "boot_watch.h"

void confirm_boot(const board_job &job, const board &which, board_outcome *outcome,
                  const voice &v, bool (*cancelled)(void *), void *context) {
  if (job.boot == nullptr || job.boot->app_count == 0 || outcome->result != RESULT_LOADED) {
    return;
  }
  // The end command went out as the dialogue's clock stopped.
  const long long ended_ms = outcome->started_ms + outcome->duration_ms;
  outcome->boot = watch_boot(which, *job.boot, ended_ms, cancelled, context);
  const char *message = boot_message(outcome->boot.outcome);
  if (message != nullptr) say(v, message);
}

bool boot_result_line(const board_outcome &outcome, char (&line)[BOOT_LINE_SIZE]) {
  if (outcome.boot.outcome == BOOT_UNWATCHED) return false;
  if (outcome.boot.outcome == BOOT_CONFIRMED) {
    const long long tenths = (outcome.boot.ms + 50) / 100;
    snprintf(line, sizeof line, "result: booted in %lld.%lld s", tenths / 10, tenths % 10);
  } else {
    snprintf(line, sizeof line, "result: not booted");
  }
  return true;
}
