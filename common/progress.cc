// SPDX-License-Identifier: MIT
#include "progress.h"

#include "fleet_view.h"
#include "fwload.h"

namespace {

// Wide enough for the longest line; spaces rather than terminal escapes,
// which not every console understands.
constexpr int LINE_WIDTH = 32;

void draw(progress *p, const char *text) {
  const int room = line_room(LINE_WIDTH);
  fprintf(p->out, "\r%-*s\r%.*s", room, "", room, text);
  fflush(p->out);
  p->drawn = true;
}

}  // namespace

int line_room(int widest) {
  const int columns = terminal_width();
  // Printing into the last column would leave the cursor waiting to wrap,
  // or wrap it at once on some consoles.
  if (columns > 0 && columns - 1 < widest) return columns - 1;
  return widest;
}

void progress_erasing(progress *p) {
  if (p == nullptr) return;
  if (p->view != nullptr) {
    view_board_block(p->view, p->slot, 0);
    return;
  }
  draw(p, "erasing...");
}

void progress_block(progress *p, int block) {
  if (p == nullptr) return;
  if (p->view != nullptr) {
    view_board_block(p->view, p->slot, block);
    return;
  }
  char text[LINE_WIDTH];
  if (p->total_blocks >= 0) {
    snprintf(text, sizeof text, "block %d of %d", block, p->total_blocks);
  } else {
    snprintf(text, sizeof text, "block %d", block);
  }
  draw(p, text);
}

void progress_clear(progress *p) {
  if (p == nullptr || p->view != nullptr || !p->drawn) return;
  fprintf(p->out, "\r%-*s\r", line_room(LINE_WIDTH), "");
  fflush(p->out);
  p->drawn = false;
}
