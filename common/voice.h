// SPDX-License-Identifier: MIT
// How a board's fixed messages reach standard error: alone, as they always
// have; among many, each line prefixed with the board. Every line is one
// write under the output lock, with the progress cleared first.
#ifndef FWLOAD_COMMON_VOICE_H
#define FWLOAD_COMMON_VOICE_H

#include "board.h"
#include "progress.h"

struct fleet_view;

constexpr int BOARD_LABEL_SIZE = 2 * PORT_PATH_SIZE + 4 * BOARD_SERIAL_SIZE;

struct voice {
  const char *prefix;  // "" for a lone board
  progress *shown;     // a lone board's progress line, or null
  fleet_view *view;    // the view of many boards, or null
};

// Prints one line: the prefix, then `format` with `word` for its %s (a
// format without one takes no word).
void say(const voice &v, const char *format, const char *word = nullptr);

// "[PORT SERIAL] " for a board among many ("[PORT] " without a serial);
// control characters, backslash and ']' in the serial shown as \xHH.
void board_label(const board &b, char (&label)[BOARD_LABEL_SIZE]);

#endif
