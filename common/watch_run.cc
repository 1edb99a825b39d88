#include "watch_run.h"

#include <cstdio>

int run_watch(const board_filter &, const board_job &) {
  fprintf(stderr, "--watch is not available yet\n");
  return 1;
}
