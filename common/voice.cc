// SPDX-License-Identifier: MIT
#include "voice.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fleet_view.h"
#include "platform.h"

void say(const voice &v, const char *format, const char *word) {
  // Most lines fit here; a long file name gets a buffer of its own.
  char room[1024];
  const size_t prefix = strlen(v.prefix);
  const int n = snprintf(nullptr, 0, format, word != nullptr ? word : "");
  const size_t need = prefix + static_cast<size_t>(n < 0 ? 0 : n) + 2;
  char *text = need <= sizeof room ? room : static_cast<char *>(malloc(need));
  if (text != nullptr) {
    memcpy(text, v.prefix, prefix);
    snprintf(text + prefix, need - prefix, format, word != nullptr ? word : "");
    text[need - 2] = '\n';
    text[need - 1] = '\0';
  }
  lock_output();
  progress_clear(v.shown);
  view_clear(v.view);
  if (text != nullptr) fputs(text, stderr);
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
