// SPDX-License-Identifier: MIT
// When standard error is the journal, each line starts with its priority
// in sd-daemon's form, so that `journalctl -p err` shows the failures:
// "<3>" for a failure, "<6>" for the rest. Elsewhere lines are as they were.
#ifndef FWLOAD_COMMON_JOURNAL_LINE_H
#define FWLOAD_COMMON_JOURNAL_LINE_H

// The prefix of `message` (a line's text after its board label) on
// standard error: "" when that is not the journal.
const char *journal_priority(const char *message);

#endif
