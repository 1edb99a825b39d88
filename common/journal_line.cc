// SPDX-License-Identifier: MIT
#include "journal_line.h"

#include <cstring>

#include "service.h"

namespace {

bool starts(const char *text, const char *start) {
  return strncmp(text, start, strlen(start)) == 0;
}

// The lines that tell of progress or success; every other line a station
// says is a failure.
bool is_info(const char *message) {
  if (strstr(message, ", not recorded") != nullptr) return false;
  return starts(message, "continuing with flashing") || starts(message, "result: loaded") ||
         starts(message, "result: erased") || starts(message, "watching for bootloaders") ||
         starts(message, "stopping: ") || starts(message, "summary: ");
}

}  // namespace

const char *journal_priority(const char *message) {
  // The stream does not change while the process runs.
  static const bool journal = stream_is_journal(2);
  if (!journal) return "";
  return is_info(message) ? "<6>" : "<3>";
}
