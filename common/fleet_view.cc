// SPDX-License-Identifier: MIT
#include "fleet_view.h"

#include <cstring>

#include "fwload.h"
#include "platform.h"
#include "progress.h"

namespace {

// Narrower than the narrowest terminal that does not say its width; a
// narrower one that does gets less (line_room).
constexpr int VIEW_WIDTH = 79;
constexpr long long REDRAW_MS = 200;

// As much of `text` as fits in `room` columns: cut, never wrapped.
void append(char (&line)[VIEW_WIDTH + 1], int &used, int room, const char *text) {
  const int n = static_cast<int>(strlen(text));
  const int taken = n < room - used ? n : room - used;
  if (taken <= 0) return;
  memcpy(line + used, text, static_cast<size_t>(taken));
  used += taken;
  line[used] = '\0';
}

// The columns to blank a line `drawn` wide: all of it, or all a terminal
// narrowed since shows of it, up to its last column.
int cleared(int drawn) {
  const int columns = terminal_width();
  return columns > 0 && columns < drawn ? columns : drawn;
}

int busy_boards(const fleet_view *view) {
  int busy = 0;
  for (int i = 0; i < MAX_BOARDS; ++i) busy += view->state[i] == VIEW_BUSY;
  return busy;
}

}  // namespace

void view_clear(fleet_view *view) {
  if (view == nullptr || view->drawn_width == 0) return;
  fprintf(view->out, "\r%-*s\r", cleared(view->drawn_width), "");
  fflush(view->out);
  view->drawn_width = 0;
}

void view_draw(fleet_view *view) {
  if (view == nullptr) return;
  const int room = line_room(VIEW_WIDTH);
  char line[VIEW_WIDTH + 1] = "";
  int used = 0;
  char piece[PORT_PATH_SIZE + 32];
  snprintf(piece, sizeof piece, "loaded %d, failed %d", view->loaded, view->failed);
  append(line, used, room, piece);
  int busy = busy_boards(view);
  if (busy > 0) append(line, used, room, " |");
  for (int i = 0; i < MAX_BOARDS && busy > 0; ++i) {
    if (view->state[i] != VIEW_BUSY) continue;
    if (view->block[i] == 0) {
      snprintf(piece, sizeof piece, " %s erasing", view->port[i]);
    } else if (view->total_blocks > 0) {
      snprintf(piece, sizeof piece, " %s %d/%d", view->port[i], view->block[i],
               view->total_blocks);
    } else {
      snprintf(piece, sizeof piece, " %s %d", view->port[i], view->block[i]);
    }
    // Keep room to say how many did not fit.
    if (used + static_cast<int>(strlen(piece)) > room - 10) {
      snprintf(piece, sizeof piece, " +%d more", busy);
      append(line, used, room, piece);
      break;
    }
    append(line, used, room, piece);
    --busy;
  }
  const int previous = cleared(view->drawn_width);
  fprintf(view->out, "\r%-*s\r%s", previous, "", line);
  fflush(view->out);
  view->drawn_width = used > 0 ? used : 1;
  view->drawn_at_ms = monotonic_ms();
}

void view_board_start(fleet_view *view, int slot, const char *port) {
  if (view == nullptr) return;
  lock_output();
  view->state[slot] = VIEW_BUSY;
  view->block[slot] = 0;
  snprintf(view->port[slot], sizeof view->port[slot], "%s", port);
  view_draw(view);
  unlock_output();
}

void view_board_block(fleet_view *view, int slot, int block) {
  lock_output();
  view->block[slot] = block;
  if (monotonic_ms() - view->drawn_at_ms >= REDRAW_MS) view_draw(view);
  unlock_output();
}

void view_board_end(fleet_view *view, int slot, bool loaded) {
  if (view == nullptr) return;
  lock_output();
  view->state[slot] = VIEW_DONE;
  if (loaded) {
    ++view->loaded;
  } else {
    ++view->failed;
  }
  view_draw(view);
  unlock_output();
}
