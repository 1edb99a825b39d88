// SPDX-License-Identifier: MIT
// String descriptors as devices send them: the language to ask in, and the
// text, however short or odd the bytes read.
#include "string_descriptor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winusb_case_name.h"

namespace {

using bytes = std::vector<unsigned char>;

// One input for first_language: the bytes as received, whose number need not match the length the
// descriptor states in its first byte.
struct language_case {
  const char *why;
  bytes read;
  unsigned short language;
};

void PrintTo(const language_case &c, std::ostream *os) { *os << c.why; }

// After the length and the type, 3 for a string descriptor, come language IDs with the low byte
// first: 0x07, 0x04 gives 0x0407. Half an ID, as in the row cut short, must not be used.
const language_case LANGUAGE_CASES[] = {
    {"the first of several", {6, 3, 0x07, 0x04, 0x09, 0x04}, 0x0407},
    {"none read", {}, US_ENGLISH},
    {"an empty list", {2, 3}, US_ENGLISH},
    {"cut before its first language", {4, 3, 0x07}, US_ENGLISH},
    {"no string descriptor", {4, 1, 0x07, 0x04}, US_ENGLISH},
    {"a zero language", {4, 3, 0, 0}, US_ENGLISH},
};

class FirstLanguage : public testing::TestWithParam<language_case> {};

TEST_P(FirstLanguage, IsTheDevicesFirstElseUsEnglish) {
  const language_case &c = GetParam();
  // For the row with nothing read, data() may be null, so the count has to be checked before any
  // byte.
  EXPECT_EQ(first_language(c.read.data(), static_cast<unsigned long>(c.read.size())), c.language);
}

INSTANTIATE_TEST_SUITE_P(Lists, FirstLanguage, testing::ValuesIn(LANGUAGE_CASES),
                         case_name<language_case>);

struct text_case {
  const char *why;
  bytes read;
  bool is_text;
  std::string text;
};

void PrintTo(const text_case &c, std::ostream *os) { *os << c.why; }

// The shorter of the stated length and the count read sets the end. A stated 10 with 6 read gives
// "AB", a stated 4 with 6 read gives "A". The units 0x00E9 and 0x0478 become one '?' each.
const text_case TEXT_CASES[] = {
    {"ASCII", {8, 3, 'B', 0, 'L', 0, '1', 0}, true, "BL1"},
    {"units outside ASCII", {6, 3, 0xE9, 0, 'x', 0x04}, true, "??"},
    {"longer than read", {10, 3, 'A', 0, 'B', 0}, true, "AB"},
    {"read past its length", {4, 3, 'A', 0, 'B', 0}, true, "A"},
    {"odd byte at its end", {5, 3, 'A', 0, 'B'}, true, "A"},
    {"empty", {2, 3}, true, ""},
    {"another descriptor", {4, 1, 'A', 0}, false, ""},
    {"one byte", {4}, false, ""},
};

class StringText : public testing::TestWithParam<text_case> {};

TEST_P(StringText, ReadsWhatTheDescriptorHolds) {
  const text_case &c = GetParam();
  // Starts non-empty so that the "empty" row passes only if the text is really overwritten.
  std::string text = "unchanged";
  EXPECT_EQ(string_text(c.read.data(), static_cast<unsigned long>(c.read.size()), &text), c.is_text);
  if (c.is_text) {
    EXPECT_EQ(text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Descriptors, StringText, testing::ValuesIn(TEXT_CASES),
                         case_name<text_case>);

}  // namespace
