// SPDX-License-Identifier: MIT
// The environment as the testbed's worker thread may read it. glibc's
// setenv() of a new variable can move the array and free the old one while
// that thread's getenv() walks it, so nothing may add a variable once the
// testbed exists; this notices a call that does.
#ifndef FWLOAD_EMU_ENVIRONMENT_GUARD_H
#define FWLOAD_EMU_ENVIRONMENT_GUARD_H

#include <cstddef>

struct environment_mark {
  char **array;
  size_t count;
};

environment_mark mark_environment();

// Whether the environment is still the array and length `mark` saw.
bool environment_unchanged(const environment_mark &mark);

#endif
