// SPDX-License-Identifier: MIT
// Text built up in pieces on the heap, for a file written whole (the
// metrics). Plain C underneath, so that the programs need no C++ runtime.
#ifndef FWLOAD_COMMON_TEXT_BUFFER_H
#define FWLOAD_COMMON_TEXT_BUFFER_H

#include <cstddef>

struct text_buffer {
  char *text;  // null until something is added; always ends in a zero byte
  size_t length;
  size_t capacity;
  bool failed;  // memory ran out: what was added since is missing
};

void text_add(text_buffer *b, const char *piece);
void text_add_char(text_buffer *b, char c);
// A whole number in decimal.
void text_add_count(text_buffer *b, long long n);
// The text so far, "" when nothing was added.
const char *text_of(const text_buffer &b);
void text_free(text_buffer *b);

#endif
