// SPDX-License-Identifier: MIT
#include "string_descriptor.h"

namespace {

constexpr unsigned char STRING_DESCRIPTOR_TYPE = 0x03;

bool is_string(const unsigned char *d, unsigned long count) {
  return count >= 2 && d[1] == STRING_DESCRIPTOR_TYPE;
}

// The bytes that belong to it: as many as it says, no more than were read.
unsigned long length_of(const unsigned char *d, unsigned long count) {
  return d[0] < count ? d[0] : count;
}

}  // namespace

unsigned short first_language(const unsigned char *list, unsigned long count) {
  if (!is_string(list, count) || length_of(list, count) < 4) return US_ENGLISH;
  const auto language = static_cast<unsigned short>(list[2] | list[3] << 8);
  return language != 0 ? language : US_ENGLISH;
}

bool string_text(const unsigned char *descriptor, unsigned long count, std::string *text) {
  if (!is_string(descriptor, count)) return false;
  const unsigned long length = length_of(descriptor, count);
  text->clear();
  for (unsigned long i = 2; i + 1 < length; i += 2) {
    const unsigned unit = descriptor[i] | static_cast<unsigned>(descriptor[i + 1]) << 8;
    text->push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return true;
}
