// SPDX-License-Identifier: MIT
// Progress for a person at a terminal: one line redrawn in place while a
// lone board erases and uploads, or one view of all boards at once. Scripts
// and logs never see it: the caller only makes one when standard error is
// a terminal, and it is cleared before every fixed message, so those lines
// stand as they are.
#ifndef FWLOAD_COMMON_PROGRESS_H
#define FWLOAD_COMMON_PROGRESS_H

#include <cstdio>

struct fleet_view;

struct progress {
  FILE *out;
  int total_blocks;  // -1 when unknown
  bool drawn;        // a line is on screen
  // Among many boards: the shared view and this board's place in it; `out`
  // is then unused.
  fleet_view *view;
  int slot;
};

// The columns a line redrawn in place may take: `widest`, or on a narrower
// terminal one fewer than its width, so that the line never wraps and
// clearing it clears all of it.
int line_room(int widest);

// Functions take null for "no progress shown".
void progress_erasing(progress *p);
void progress_block(progress *p, int block);
void progress_clear(progress *p);

#endif
