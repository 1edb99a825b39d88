// SPDX-License-Identifier: MIT
#include "text_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Room for `more` bytes and the zero after them.
bool make_room(text_buffer *b, size_t more) {
  if (b->failed) return false;
  if (b->length + more < b->capacity) return true;
  size_t capacity = b->capacity == 0 ? 4096 : b->capacity;
  while (b->length + more >= capacity) capacity *= 2;
  auto *grown = static_cast<char *>(realloc(b->text, capacity));
  if (grown == nullptr) {
    b->failed = true;
    return false;
  }
  b->text = grown;
  b->capacity = capacity;
  return true;
}

void append(text_buffer *b, const char *bytes, size_t count) {
  if (!make_room(b, count)) return;
  memcpy(b->text + b->length, bytes, count);
  b->length += count;
  b->text[b->length] = '\0';
}

}  // namespace

void text_add(text_buffer *b, const char *piece) { append(b, piece, strlen(piece)); }

void text_add_char(text_buffer *b, char c) { append(b, &c, 1); }

void text_add_count(text_buffer *b, long long n) {
  char digits[24];
  snprintf(digits, sizeof digits, "%lld", n);
  text_add(b, digits);
}

const char *text_of(const text_buffer &b) { return b.text != nullptr ? b.text : ""; }

void text_free(text_buffer *b) {
  free(b->text);
  *b = text_buffer{};
}
