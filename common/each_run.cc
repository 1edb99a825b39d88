// SPDX-License-Identifier: MIT
#include "each_run.h"

#include <cstdio>
#include <cstdlib>

#include "board_task.h"
#include "fleet_end.h"
#include "fleet_view.h"

int run_each(const board_filter &filter, int count, const board_job &job) {
  auto *boards = static_cast<board *>(calloc(MAX_BOARDS, sizeof(board)));
  auto *tasks = static_cast<board_task *>(calloc(MAX_BOARDS, sizeof(board_task)));
  auto *view = static_cast<fleet_view *>(calloc(1, sizeof(fleet_view)));
  if (boards == nullptr || tasks == nullptr || view == nullptr) {
    free(boards), free(tasks), free(view);
    fprintf(stderr, "out of memory\n");
    return 1;
  }
  const int wanted = count > 0 ? count : 1;
  const int found = find_with_retry(filter, wanted, boards, MAX_BOARDS);
  int status = 1;
  if (found < wanted) {
    // Not all of a fixture: flash none, so that it can be run again whole.
    if (count > 0) fprintf(stderr, "found %d of %d bootloaders\n", found, count);
  } else {
    view->out = stderr;
    view->total_blocks = image_blocks(job);
    fleet_view *shown = stderr_is_terminal() ? view : nullptr;
    for (int i = 0; i < found; ++i) init_task(&tasks[i], boards[i], &job, shown, i);
    bool started[MAX_BOARDS] = {};
    for (int i = 0; i < found; ++i) started[i] = start_task(&tasks[i]);
    fleet_tally tally{};
    for (int i = 0; i < found; ++i) {
      if (started[i]) join_worker(tasks[i].thread);
      count_task(&tally, tasks[i]);
    }
    lock_output();
    view_clear(shown);
    unlock_output();
    print_summary(*job.args, tally);
    status = tally_clean(tally) ? 0 : 1;
  }
  free(boards);
  free(tasks);
  free(view);
  return status;
}
