// SPDX-License-Identifier: MIT
// The boot fields of a record, after the fields every record has.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log_record.h"

void add_boot_fields(bool watched, const boot_report &boot, char (&app_id)[16],
                     log_entry *entry) {
  entry->boot_watched = watched;
  entry->boot = boot_name(boot.outcome);
  entry->boot_ms = boot.outcome == BOOT_CONFIRMED ? boot.ms : -1;
  entry->app_id = nullptr;
  if (boot.outcome == BOOT_CONFIRMED) {
    snprintf(app_id, sizeof app_id, "%04x:%04x", boot.app.vendor, boot.app.product);
    entry->app_id = app_id;
  }
}

char *with_boot_fields(char *line, size_t *length, const log_entry &e) {
  if (line == nullptr || !e.boot_watched) return line;
  char tail[96];
  char boot[16] = "null";
  char ms[24] = "null";
  char app[16] = "null";
  if (e.boot != nullptr) snprintf(boot, sizeof boot, "\"%s\"", e.boot);
  if (e.boot_ms >= 0) snprintf(ms, sizeof ms, "%lld", e.boot_ms);
  if (e.app_id != nullptr) snprintf(app, sizeof app, "\"%s\"", e.app_id);
  const int n = snprintf(tail, sizeof tail, ",\"boot\":%s,\"boot_ms\":%s,\"app_id\":%s}\n",
                         boot, ms, app);
  // The line ends in "}\n"; the fields go before its brace.
  const size_t kept = *length - 2;
  char *longer = static_cast<char *>(realloc(line, kept + static_cast<size_t>(n) + 1));
  if (longer == nullptr) {
    free(line);
    return nullptr;
  }
  memcpy(longer + kept, tail, static_cast<size_t>(n) + 1);
  *length = kept + static_cast<size_t>(n);
  return longer;
}
