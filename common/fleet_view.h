// SPDX-License-Identifier: MIT
// The terminal's view of many boards at once: running totals and each
// board in flight with its block, on one line redrawn in place. Boards'
// threads update it; every change and every message goes through the
// output lock.
#ifndef FWLOAD_COMMON_FLEET_VIEW_H
#define FWLOAD_COMMON_FLEET_VIEW_H

#include <cstdio>

#include "board.h"

enum view_state { VIEW_IDLE, VIEW_BUSY, VIEW_DONE };

struct fleet_view {
  FILE *out;
  int total_blocks;  // per board; -1 when unknown
  view_state state[MAX_BOARDS];
  int block[MAX_BOARDS];  // 0 while erasing
  char port[MAX_BOARDS][PORT_PATH_SIZE];
  int loaded;
  int failed;
  long long drawn_at_ms;
  int drawn_width;  // 0: nothing on screen
};

// Slot `slot` starts for the board at `port`.
void view_board_start(fleet_view *view, int slot, const char *port);
// The board is erasing (block 0) or sending `block`; redrawn at most every
// few tenths of a second.
void view_board_block(fleet_view *view, int slot, int block);
// The board ended, loaded or not.
void view_board_end(fleet_view *view, int slot, bool loaded);

// Caller holds the output lock.
void view_clear(fleet_view *view);
void view_draw(fleet_view *view);

#endif
