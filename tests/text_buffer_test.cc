// SPDX-License-Identifier: MIT
// Text built in pieces: every piece whole and in order, whatever its size
// against the buffer's growth.
#include "text_buffer.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextBuffer, PiecesOfEverySizeStandWholeAndInOrder) {
  text_buffer b{};
  EXPECT_STREQ(text_of(b), "");
  std::string expected;
  for (const long long size : {0LL, 1LL, 4095LL, 4096LL, 5000LL, 70000LL}) {
    const std::string piece(static_cast<size_t>(size), static_cast<char>('a' + size % 26));
    text_add(&b, piece.c_str());
    text_add_count(&b, -size);
    text_add_char(&b, '\n');
    expected += piece;
    expected += std::to_string(-size);
    expected += '\n';
  }
  EXPECT_FALSE(b.failed);
  EXPECT_EQ(b.length, expected.size());
  EXPECT_EQ(std::string(text_of(b)), expected);
  text_free(&b);
  EXPECT_STREQ(text_of(b), "");
}
