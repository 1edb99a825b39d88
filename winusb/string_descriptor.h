// SPDX-License-Identifier: MIT
// Reading USB string descriptors as a device sends them, whoever asked for
// them (WinUSB or the hub). Byte work only, so it builds and runs on every
// system.
#ifndef FWLOAD_WINUSB_STRING_DESCRIPTOR_H
#define FWLOAD_WINUSB_STRING_DESCRIPTOR_H

#include <string>

// Room for any string descriptor: its length is one byte.
constexpr unsigned long STRING_DESCRIPTOR_SIZE = 255;
// The language asked for when a device lists none.
constexpr unsigned short US_ENGLISH = 0x0409;

// The language to ask for a device's strings in: the first of its list
// (string descriptor 0, `count` bytes of it read), else US English.
unsigned short first_language(const unsigned char *list, unsigned long count);

// The text of a string descriptor of `count` bytes read, each UTF-16 unit
// outside ASCII as '?', as libusb reads it as text; false when the bytes
// are no string descriptor.
bool string_text(const unsigned char *descriptor, unsigned long count, std::string *text);

#endif
