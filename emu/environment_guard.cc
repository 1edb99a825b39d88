// SPDX-License-Identifier: MIT
#include "environment_guard.h"

// Compares the address and entry count of environ at two moments; a value replaced in its slot
// goes unnoticed.
extern char **environ;

environment_mark mark_environment() {
  size_t count = 0;
  while (environ[count] != nullptr) ++count;
  return {environ, count};
}

bool environment_unchanged(const environment_mark &mark) {
  const environment_mark now = mark_environment();
  return now.array == mark.array && now.count == mark.count;
}
