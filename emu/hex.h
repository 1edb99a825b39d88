// SPDX-License-Identifier: MIT
// Bytes as lower-case hexadecimal text, for the report and for udev's
// descriptor attribute.
#ifndef FWLOAD_EMU_HEX_H
#define FWLOAD_EMU_HEX_H

#include <cstdint>
#include <string>
#include <vector>

std::string hex(const std::vector<uint8_t> &bytes);

#endif
