// SPDX-License-Identifier: MIT
#include "voice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fleet_view.h"
#include "journal_line.h"
#include "platform.h"

void say(const voice &v, const char *format, const char *word) {
  // Most lines fit here; a long file name gets a buffer of its own.
  char room[1024];
  const size_t prefix = strlen(v.prefix);
  const int n = snprintf(nullptr, 0, format, word != nullptr ? word : "");
  // Room for the journal's priority, known once the message is.
  constexpr size_t priority_room = 3;
  const size_t need = priority_room + prefix + static_cast<size_t>(n < 0 ? 0 : n) + 2;
  char *text = need <= sizeof room ? room : static_cast<char *>(malloc(need));
  const char *line = nullptr;
  if (text != nullptr) {
    char *message = text + priority_room + prefix;
    snprintf(message, need - priority_room - prefix, format, word != nullptr ? word : "");
    text[need - 2] = '\n';
    text[need - 1] = '\0';
    const char *priority = journal_priority(message);
    const size_t skip = priority_room - strlen(priority);
    memcpy(text + skip, priority, priority_room - skip);
    memcpy(text + priority_room, v.prefix, prefix);
    line = text + skip;
  }
  lock_output();
  progress_clear(v.shown);
  view_clear(v.view);
  if (line != nullptr) fputs(line, stderr);
  if (v.view != nullptr) view_draw(v.view);
  unlock_output();
  if (text != room) free(text);
}

void board_label(const board &b, char (&label)[BOARD_LABEL_SIZE]) {
  size_t used = static_cast<size_t>(snprintf(label, sizeof label, "[%s", b.port));
  if (b.serial[0] != '\0') label[used++] = ' ';
  for (const char *c = b.serial; *c != '\0'; ++c) {
    const auto byte = static_cast<unsigned char>(*c);
    if (byte < 0x20 || byte == 0x7F || byte == '\\' || byte == ']') {
      used += static_cast<size_t>(snprintf(label + used, sizeof label - used, "\\x%02X", byte));
    } else {
      label[used++] = *c;
    }
  }
  label[used++] = ']';
  label[used++] = ' ';
  label[used] = '\0';
}
