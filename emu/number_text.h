// SPDX-License-Identifier: MIT
// Numbers as a device description writes them.
#ifndef FWLOAD_EMU_NUMBER_TEXT_H
#define FWLOAD_EMU_NUMBER_TEXT_H

#include <string>

// A decimal whole number from `low` to `high`, nothing else in the text.
bool parse_int(const std::string &text, int low, int high, int &value);

// Seconds from 0 to 3600, e.g. "2.5".
bool parse_seconds(const std::string &text, double &value);

#endif
