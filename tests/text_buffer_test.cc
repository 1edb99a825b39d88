// SPDX-License-Identifier: MIT
// Text built in pieces: every piece whole and in order, whatever its size
// against the buffer's growth and the formatted pieces' own room.
#include "text_buffer.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextBuffer, PiecesOfEverySizeStandWholeAndInOrder) {
  text_buffer b{};
  EXPECT_STREQ(text_of(b), "");
  std::string expected;
  for (const size_t size : {0u, 1u, 255u, 256u, 4095u, 5000u, 70000u}) {
    const std::string piece(size, static_cast<char>('a' + size % 26));
    text_addf(&b, "%s|%zu;", piece.c_str(), size);
    text_add(&b, piece.c_str());
    text_add_char(&b, '\n');
    expected += piece + "|" + std::to_string(size) + ";" + piece + "\n";
  }
  EXPECT_FALSE(b.failed);
  EXPECT_EQ(b.length, expected.size());
  EXPECT_EQ(std::string(text_of(b)), expected);
  text_free(&b);
  EXPECT_STREQ(text_of(b), "");
}
