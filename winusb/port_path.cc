// SPDX-License-Identifier: MIT
// The port form of fwload-winusb: the text --list shows, as Windows spells
// it. Ports are compared exactly, so a spelling Windows never writes is
// refused here rather than matching nothing.
#include <cctype>
#include <cstring>

#include "board.h"

namespace {

bool upper_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One location path element, NAME(ARGUMENT): PCIROOT(0), PCI(1400),
// USBROOT(0), USB(3), ACPI(_SB_). Advances `text`.
bool take_element(const char *&text) {
  if (*text < 'A' || *text > 'Z') return false;
  while (upper_word_char(*text)) ++text;
  if (*text++ != '(') return false;
  const char *argument = text;
  while (upper_word_char(*text)) ++text;
  if (text == argument) return false;
  return *text++ == ')';
}

// Location information, Port_#0003.Hub_#0002.
bool location_information(const char *text) {
  static const char LAYOUT[] = "Port_#dddd.Hub_#dddd";
  for (size_t i = 0; i < sizeof LAYOUT - 1; ++i) {
    const bool digit = LAYOUT[i] == 'd';
    if (digit ? isdigit(static_cast<unsigned char>(text[i])) == 0 : text[i] != LAYOUT[i]) {
      return false;
    }
  }
  return text[sizeof LAYOUT - 1] == '\0';
}

}  // namespace

bool valid_port_path(const char *text) {
  if (strlen(text) >= static_cast<size_t>(PORT_PATH_SIZE)) return false;
  if (location_information(text)) return true;
  // A location path: elements joined by '#', from the root down.
  for (;;) {
    if (!take_element(text)) return false;
    if (*text == '\0') return true;
    if (*text++ != '#') return false;
  }
}
